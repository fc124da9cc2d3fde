# Inside a sway session with two outputs, HEADLESS-2 (1280x720) left of HEADLESS-1
# (1920x1080): --monitor HEADLESS-2, the name sway gives the output, records that output alone.
source "$WL_BIN/lib.sh"
swaymsg focus output HEADLESS-1 >/dev/null
show_colours E01070 20C040
swaymsg focus output HEADLESS-2 >/dev/null
show_colours 3050F0 F0F020

QUENLO_ARGS="--monitor HEADLESS-2" start_quenlo
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear: $(cat "$WL_TMP/quenlo.err")"
sleep 0.5
record_with_space
sleep 1.7
stop_with_tab_space
save_through_dialog "$WL_OUT/left.gif"
read -r n w h _ < <(gif_probe "$WL_OUT/left.gif" | head -n 1)
[ "$w $h" = "1280 720" ] || fail "--monitor HEADLESS-2 gave ${w}x$h frames"
bad=$(gif_probe "$WL_OUT/left.gif" 100,600 1180,600 | tail -n +2 | grep -vx '3050F0 F0F020' || true)
[ -z "$bad" ] || fail "frames show $(echo $bad | head -c 200), not HEADLESS-2's window"
pass "--monitor HEADLESS-2: $n frames of 1280x720, that output's window alone"
