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
to_term() { xdotool windowactivate --sync "$term" 2>/dev/null || xdotool windowfocus --sync "$term"; }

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
d=$(wait_other_window 10) || fail "no save dialog after F3"
xdotool windowactivate --sync "$d" 2>/dev/null || true
xdotool key Escape
pass "F3 stops and offers to save; modified F3 does nothing"

if grep -q '^quenlo: ' "$E2E_TMP/quenlo.err"; then fail "complaints: $(cat "$E2E_TMP/quenlo.err")"; fi
pass "no complaint on stderr"
