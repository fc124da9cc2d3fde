# Inside a sway session with HEADLESS-1 (1920x1080 at scale 2: 960x540 logical at 0,0) beside
# HEADLESS-2 (1280x720 at 960,0), whichever the chooser names first: each output's pixels go
# where the desktop has it in device pixels, HEADLESS-1 left, HEADLESS-2 right of it.
source "$WL_BIN/lib.sh"
swaymsg focus output HEADLESS-1 >/dev/null
show_colours E01070 20C040
swaymsg focus output HEADLESS-2 >/dev/null
show_colours 3050F0 F0F020

start_quenlo
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
sleep 0.5
! grep -q 'cannot record\|monitors:' "$WL_TMP/quenlo.err" || fail "capture: $(cat "$WL_TMP/quenlo.err")"
record_with_space
sleep 1.7
press Tab
press space
save_through_dialog "$WL_OUT/scaled.gif"
read -r n w h _ < <(gif_probe "$WL_OUT/scaled.gif" | head -n 1)
[ "$w $h" = "3200 1080" ] || fail "the picture is ${w}x$h, not both outputs side by side"
# HEADLESS-1's window at x 0-1919, HEADLESS-2's at 1920-3199; below HEADLESS-2, black.
bad=$(gif_probe "$WL_OUT/scaled.gif" 100,600 1800,600 2020,600 3100,600 2500,900 | tail -n +2 |
    grep -vx 'E01070 20C040 3050F0 F0F020 000000' || true)
[ -z "$bad" ] || fail "frames show $(echo $bad | head -c 200) (HEADLESS-1, then HEADLESS-2, then below HEADLESS-2)"
pass "an output at scale 2 beside one at 1 (chosen from HEADLESS-${WL_CHOOSE_FROM:-1}): $n frames of 3200x1080, each where sway has it"
