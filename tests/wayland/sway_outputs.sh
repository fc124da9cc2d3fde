# Inside a sway session with two outputs side by side: one picture holds both, each monitor at
# its place, although the portal reports 0,0 for both.
source "$WL_BIN/lib.sh"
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
[ "$w $h" = "3840 1080" ] || fail "the picture is ${w}x$h, not both outputs side by side"
[ "$n" -ge 2 ] || fail "only $n frames"
bad=$(gif_probe "$WL_OUT/both.gif" 100,600 1800,600 2020,600 3800,600 | tail -n +2 |
    grep -vx 'E01070 20C040 3050F0 F0F020' || true)
[ -z "$bad" ] || fail "frames show $(echo $bad | head -c 200)"
pass "two outputs: $n frames of 3840x1080, each output's window at its place"
