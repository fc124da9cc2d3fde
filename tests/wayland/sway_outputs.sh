# Inside a sway session with two outputs of different sizes, HEADLESS-2 (1280x720) left of
# HEADLESS-1 (1920x1080), and HEADLESS-1 picked first: one picture holds both, each output at
# the place sway gives it, although the portal reports 0,0 for both.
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
save_through_dialog "$WL_OUT/both.gif"
read -r n w h _ < <(gif_probe "$WL_OUT/both.gif" | head -n 1)
[ "$w $h" = "3200 1080" ] || fail "the picture is ${w}x$h, not both outputs side by side"
[ "$n" -ge 2 ] || fail "only $n frames"
# HEADLESS-2's window at x 0-1279, HEADLESS-1's at 1280-3199; below HEADLESS-2, black.
bad=$(gif_probe "$WL_OUT/both.gif" 100,600 1180,600 1380,600 3100,600 640,900 | tail -n +2 |
    grep -vx '3050F0 F0F020 E01070 20C040 000000' || true)
[ -z "$bad" ] || fail "frames show $(echo $bad | head -c 200) (HEADLESS-2, then HEADLESS-1, then below HEADLESS-2)"
pass "two outputs: $n frames of 3200x1080, each output's window where sway has it"
