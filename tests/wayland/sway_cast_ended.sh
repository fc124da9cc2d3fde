# Inside a sway session: the desktop ends the screen cast while recording (its portal
# backend, the stream's producer, dies). A warning says so at once, every tick still adds a
# frame, and the save writes them and warns that the recording is incomplete instead of
# claiming success.
source "$WL_BIN/lib.sh"
show_colours E01070 20C040

start_quenlo
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
sleep 0.5
! grep -q 'cannot record' "$WL_TMP/quenlo.err" || fail "capture failed: $(cat "$WL_TMP/quenlo.err")"

record_with_space
sleep 1.6

# The backend goes (as when it crashes): our stream must hear that it ended.
kill -TERM "$(cat "$WL_TMP/xdpw.pid")"
wait_until 5 grep -q 'the screen cast stream of node [0-9]* ended' "$WL_TMP/quenlo.err" ||
    fail "killing the portal backend did not end the stream"
# The next tick tells the user, while the recording goes on.
wait_windows "$QUENLO_PID" 2 3 || fail "no warning when the cast ended"
sleep 0.3
has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "the recording did not go on"
[ "$(message_kind)" = warning ] || fail "the box when the cast ended is not a warning"
press Return
wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the warning did not close"
sleep 1.5
# Once per recording: the ticks since brought no second box.
windows_are "$QUENLO_PID" 1 || fail "a second warning: $(window_titles "$QUENLO_PID")"

stop_with_tab_space
wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（已停止）" || fail "stop did not stop"
# Not the success message (sway_record.sh sees that one as "information").
save_through_dialog "$WL_OUT/ended.gif" warning

# Every tick is a frame; the ones after the end repeat the last picture of the screen.
expect_frames "$WL_OUT/ended.gif" "$T0" "$T1"
n=$FRAMES
every_frame_shows "$WL_OUT/ended.gif" "E01070 20C040" 100,900 1800,900
pass "the desktop ended the cast while recording: a warning at once, then $n frames saved with a warning, not the success message"

close_and_expect_clean_exit swaymsg -q "[pid=$QUENLO_PID] kill"
expect_quiet_stderr 'the screen cast stream of node [0-9]* ended'
pass "after the cast ended, closing the window ends the program cleanly"
