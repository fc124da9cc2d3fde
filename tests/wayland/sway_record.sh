# Inside a sway session: a native Wayland window of known colours, recorded through the
# portal with the keyboard as a user would, and what the GIF holds.
source "$WL_BIN/lib.sh"
show_colours E01070 20C040

start_quenlo
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
sleep 0.5
! grep -q 'cannot record' "$WL_TMP/quenlo.err" || fail "capture failed: $(cat "$WL_TMP/quenlo.err")"
grep -q 'no global shortcuts portal' "$WL_TMP/quenlo.err" || fail "no line about hotkeys"

# The focus starts on 开始: Space starts.
record_with_space
sleep 2.2  # nothing moves: the stream sends nothing, the frames must still come
# A second window: sway tiles both side by side. The burst of frames this brings is faster
# than the stream is read; its last frame must still reach the GIF, then the screen is still.
show_colours 3050F0 F0F020
sleep 1.5
# Without hotkeys the window is the only way to stop, so it stays (sway ignores minimise);
# the new window took the focus, so the user goes back to the recorder's.
stop_with_tab_space
wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（已停止）" || fail "stop did not stop"
save_through_dialog "$WL_OUT/still.gif" information

expect_frames "$WL_OUT/still.gif" "$T0" "$T1"
n=$FRAMES
# Low on the screen, below the recorder's window in the middle.
mapfile -t seen < <(gif_probe "$WL_OUT/still.gif" 100,900 1100,900 1800,900 | tail -n +2)
[ "${seen[0]}" = "E01070 20C040 20C040" ] || fail "the first frame shows ${seen[0]}"
[ "${seen[$((n - 1))]}" = "E01070 3050F0 F0F020" ] ||
    fail "the last frame shows ${seen[$((n - 1))]}, not both windows side by side"
pass "a mostly still screen on sway: $n frames of 50 cs in $(awk -v a="$T0" -v b="$T1" 'BEGIN {printf "%.1f", b - a}') s, showing the windows' colours to the last change"

close_and_expect_clean_exit swaymsg -q "[pid=$QUENLO_PID] kill"
# The program's own lines: only the one about hotkeys, no capture trouble.
expect_quiet_stderr
pass "closing the window ends the program cleanly"
