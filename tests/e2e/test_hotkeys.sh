#!/usr/bin/env bash
# The recorder driven by its global hotkeys F2, F3 and F4 while another program has the
# focus and while its own window is minimised, as a user would.
# Usage: test_hotkeys.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "${here%/tests/*}/tests/e2e/lib.sh" "${1:-build}"
start_x openbox
xterm -T quenlo-hk-term >/dev/null 2>&1 &
E2E_PIDS+=($!)
term=$(wait_window quenlo-hk-term 10) || fail "xterm did not appear"
start_quenlo

caption() { window_title "$QUENLO_WIN"; }
caption_is() { [ "$(caption)" = "$1" ]; }
to_term() { focus_window "$term"; }

to_term
xdotool key F2
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start: $(caption)"
E2E_WAIT=3 wait_until sh -c "! xwininfo -id $QUENLO_WIN | grep -q IsViewable" ||
    fail "the window did not go away on F2"
pass "F2 from another program starts recording"

to_term
xdotool key F4
wait_until caption_is "Quenlo1.1（已暂停）" || fail "F4 did not pause: $(caption)"
xdotool key F4
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F4 did not continue: $(caption)"
pass "F4 pauses and continues while the window is minimised"

xdotool key shift+F3 ctrl+F3
sleep 0.5
caption_is "Quenlo1.1（录制中...）" || fail "Shift+F3 or Ctrl+F3 acted: $(caption)"
xdotool key F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop: $(caption)"
cancel_dialog "after F3"
pass "F3 stops and offers to save; modified F3 does nothing"

if grep -q '^quenlo: ' "$E2E_TMP/quenlo.err"; then fail "complaints: $(cat "$E2E_TMP/quenlo.err")"; fi
pass "no complaint on stderr"

# The arrow keys and End (whose X keycodes are the numbers F2-F4 have elsewhere) do nothing.
to_term
xdotool key Left Right End
sleep 0.5
caption_is "Quenlo1.1（已停止）" || fail "Left, Right or End acted: $(caption)"
[ -z "$(other_windows)" ] || fail "Left, Right or End opened something"
pass "Left, Right and End do nothing"

# With NumLock on, a recording of two spans: F2, F4 (pause), F4 (continue), F3.
xdotool key Num_Lock
to_term
xdotool key F2
t0=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 with NumLock on did not start: $(caption)"
sleep 2
xdotool key F4
t1=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已暂停）" || fail "F4 with NumLock on did not pause"
sleep 2  # no frames while paused
to_term
xdotool key F4
t2=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F4 with NumLock on did not continue"
sleep 2
xdotool key F3
t3=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 with NumLock on did not stop"
save_as "$E2E_TMP/spans.gif"
xdotool key Num_Lock
expect_span_frames "$E2E_TMP/spans.gif" "$t0" "$t1" "$t2" "$t3"
pass "with NumLock on the keys work; the GIF has $FRAMES frames for the two recorded spans"

# F2 and F3 at once end stopped, with the timer not running (no frames come after).
to_term
xdotool key --delay 0 F2 F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F2 F3 did not end stopped: $(caption)"
wait_other_window 10 >/dev/null || fail "no save dialog after F2 F3"
sleep 1.5
caption_is "Quenlo1.1（已停止）" || fail "after F2 F3: $(caption)"
save_as "$E2E_TMP/quick.gif"
[ ! -e "$E2E_TMP/quick.gif" ] || fail "F2 F3 at once wrote a GIF of nothing"
pass "F2 and F3 sent together end stopped with nothing recorded, and nothing is written"
wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit

# A program that holds F4 before the recorder starts leaves F2 and F3 working.
"$E2E_BUILD/hotkey_probe" --f4 >"$E2E_TMP/rival.out" 2>&1 &
E2E_PIDS+=($!)
E2E_WAIT=10 wait_until grep -q '^ready' "$E2E_TMP/rival.out" || fail "the rival did not start"
start_quenlo
grep -q 'F4' "$E2E_TMP/quenlo.err" || fail "no line about F4 on stderr: $(cat "$E2E_TMP/quenlo.err")"
# A user who started from a menu never sees stderr: a box says so at once.
box=$(wait_other_window 5) || fail "no box at start about F4 being taken"
[ "$(other_windows | wc -l)" -eq 1 ] || fail "more than one window at start"
[ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/f4-taken.png"
focus_window "$box"
xdotool key Return
E2E_WAIT=5 wait_until sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN)\" ]" ||
    fail "the box about F4 did not close"
to_term
xdotool key F2
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start with F4 taken"
xdotool key F4
sleep 0.5
caption_is "Quenlo1.1（录制中...）" || fail "F4 acted although another program holds it"
xdotool key F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop with F4 taken"
pass "with F4 held by another program, F2 and F3 still work"
