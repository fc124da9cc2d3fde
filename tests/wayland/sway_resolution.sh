# Inside a sway session: the output's mode changes while recording. The frames keep the
# start-up size; the smaller screen is padded with black.
source "$WL_BIN/lib.sh"
show_colours E01070 20C040
start_quenlo
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
sleep 0.5
record_with_space
sleep 1.2
swaymsg -q output HEADLESS-1 mode 1280x720
sleep 2
stop_with_tab_space
save_through_dialog "$WL_OUT/resized.gif"
expect_frames "$WL_OUT/resized.gif" "$T0" "$T1"
mapfile -t seen < <(gif_probe "$WL_OUT/resized.gif" 50,700 1800,1000 | tail -n +2)
[ "${seen[0]}" = "E01070 20C040" ] || fail "the first frame shows ${seen[0]}"
last=${seen[$((FRAMES - 1))]}
[ "$last" = "E01070 000000" ] || fail "after the change the last frame shows $last, not the smaller screen padded"
close_and_expect_clean_exit swaymsg -q "[pid=$QUENLO_PID] kill"
pass "a mode change while recording: $FRAMES frames, all 1920x1080, the smaller screen padded"
