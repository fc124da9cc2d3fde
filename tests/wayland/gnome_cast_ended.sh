# Inside a GNOME Shell session: the user ends the screen cast from the top bar's
# stop-sharing indicator while recording. Our stream must hear of it; a warning says so at
# once (the recorder's window is minimised, the box must show anyway), every tick still adds
# a frame, and the save writes them and warns instead of claiming success. The next start
# asks the user again, with the desktop's dialog, instead of sharing again unasked.
source "$WL_BIN/lib.sh"
keys() { /usr/bin/python3 "$WL_BIN/mutter_keys.py" "$@"; }
"$WL_BIN/colour_window" --fullscreen E01070 20C040 >"$WL_TMP/colours.log" 2>&1 &
QUENLO_PIDS+=($!)
sleep 1.5
gnome_test_hook
start_quenlo
gnome_share
wait_until 10 grep -q 'no global shortcuts portal' "$WL_TMP/quenlo.err" || fail "the recorder did not start"
sleep 2
! grep -q 'cannot record' "$WL_TMP/quenlo.err" || fail "capture failed: $(cat "$WL_TMP/quenlo.err")"
has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window is not there: $(window_titles "$QUENLO_PID")"

keys key space  # the focus starts on 开始
t0=$(date +%s.%N)  # as the user pressed it: asking the shell for the title lags on a busy machine
wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "Space on 开始 did not start"
sleep 1.6

# What a click on the indicator does.
[ "$(gnome_eval 'Main.panel.statusArea.screenSharing._handles.size')" -ge 1 ] ||
    fail "the indicator knows of no screen cast"
gnome_eval 'Main.panel.statusArea.screenSharing._stopSharing()' >/dev/null
wait_until 5 grep -q 'the screen cast stream of node [0-9]* ended' "$WL_TMP/quenlo.err" ||
    fail "stopping the screen sharing did not end the stream"
wait_windows "$QUENLO_PID" 2 3 || fail "no warning when the cast ended: $(window_titles "$QUENLO_PID")"
sleep 0.3
has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "the recording did not go on"
[ "$(message_kind)" = warning ] || fail "the box when the cast ended is not a warning"
keys key Return
wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the warning did not close: $(window_titles "$QUENLO_PID")"
sleep 1.5
windows_are "$QUENLO_PID" 1 || fail "a second warning: $(window_titles "$QUENLO_PID")"

keys chord Alt_L Tab  # brings the minimised window back
sleep 0.8
keys key Tab space
t1=$(date +%s.%N)
wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（已停止）" || fail "stop did not stop: $(window_titles "$QUENLO_PID")"
wait_dialog_focus "$QUENLO_PID" 10 || fail "no save dialog has the focus: $(focused)"
sleep 0.3
keys type "$WL_OUT/ended.gif"
keys key Return
wait_until 10 test -s "$WL_OUT/ended.gif" || fail "ended.gif was not written: $(cat "$WL_TMP/quenlo.err")"
sleep 1
# Not the success message.
kind=$(message_kind)
[ "$kind" = warning ] || fail "the message after the save is $kind, not a warning"
keys key Return

expect_frames "$WL_OUT/ended.gif" "$t0" "$t1"
n=$FRAMES
every_frame_shows "$WL_OUT/ended.gif" "E01070 20C040" 100,600 1800,600
pass "GNOME: the indicator ended the cast while recording: a warning at once, then $n frames saved with a warning, not the success message"

# The user stopped the sharing: a start by action brings the desktop's dialog again.
gnome_record_by_actions "$WL_OUT/asked-again.gif" gnome_share
pass "GNOME: after Stop sharing the next start asks again, and records once shared"

close_and_expect_clean_exit /usr/bin/python3 "$WL_BIN/mutter_keys.py" chord Alt_L F4
# A busy machine's GNOME can hold the window's return (Alt+Tab) past a period or two, and
# lateness that goes on is told; its frames are checked above.
expect_quiet_stderr 'the screen cast stream of node [0-9]* ended' 'the screen capture cannot keep up'
pass "GNOME: after the cast ended, Alt+F4 ends the program cleanly"
