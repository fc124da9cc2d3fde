#!/usr/bin/env bash
# The GlobalShortcuts portal as desktops other than the KWin here answer it, played by a
# stand-in on the test's bus: keys bound only through BindShortcuts and to other keys than
# asked for (GNOME 48), BindShortcuts not implemented while a key is still unbound, and a
# refused session. KWin's own portal is in test_kwin_shortcuts.
# Usage: test_shortcuts_portal.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "${here%/tests/*}/tests/e2e/lib.sh" "${1:-build}"
start_x openbox
# The portal's hotkeys, with the window and the screen on the X display watched here.
export QUENLO_TEST_PORTAL_HOTKEYS=1
# Read by the test bed's build of the program only.
QUENLO_BIN=$(dirname "${QUENLO_BIN:-$E2E_BUILD/quenlo}")/quenlo_test_bed
export QUENLO_BIN

caption() { window_title "$QUENLO_WIN"; }
caption_is() { [ "$(caption)" = "$1" ]; }
portal_pid=
start_portal() {  # start_portal MODE
    /usr/bin/python3 "$here/fake_shortcuts_portal.py" "$1" >"$E2E_TMP/portal.log" 2>&1 &
    portal_pid=$!
    E2E_PIDS+=("$portal_pid")
    E2E_WAIT=10 wait_until grep -q '^ready' "$E2E_TMP/portal.log" || fail "the stand-in portal did not start"
}
stop_portal() {
    kill "$portal_pid"
    wait "$portal_pid" 2>/dev/null || true
}
press() { gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.quenlo.Test.Press "${2:-}" "$1" >/dev/null; }
bound_line() {
    E2E_WAIT=10 wait_until grep -q 'bound by the desktop' "$E2E_TMP/quenlo.err" ||
        fail "no line about the bound keys: $(cat "$E2E_TMP/quenlo.err")"
    grep 'bound by the desktop' "$E2E_TMP/quenlo.err"
}
close_quenlo() {
    wmctrl -i -c "$QUENLO_WIN"
    expect_clean_exit
}

# --- the keys come only with BindShortcuts, and are the desktop's choice.
start_portal bind
start_quenlo
bound_line | grep -q 'start = Ctrl+F2, stop = Ctrl+F3, pause = Ctrl+F4$' || fail "bound: $(bound_line)"
grep -qx BindShortcuts "$E2E_TMP/portal.log" || fail "BindShortcuts was not asked for"
press start /org/freedesktop/portal/desktop/session/1_1/someone_else
sleep 0.5
caption_is "Quenlo1.1" || fail "another session's activation acted: $(caption)"
press start
wait_until caption_is "Quenlo1.1（录制中...）" || fail "start did not start: $(caption)"
press pause
wait_until caption_is "Quenlo1.1（已暂停）" || fail "pause did not pause: $(caption)"
# This desktop sends no Deactivated: a press a while later is a new one, not a repeat.
sleep 1.2
press pause
wait_until caption_is "Quenlo1.1（录制中...）" || fail "a second pause without Deactivated did nothing"
press stop
wait_until caption_is "Quenlo1.1（已停止）" || fail "stop did not stop: $(caption)"
cancel_dialog "after stop"
close_quenlo
stop_portal
pass "keys bound only by BindShortcuts, to the desktop's choice, are said and work, with no Deactivated"

# --- BindShortcuts not implemented, with pause left unbound by the session: not fatal.
start_portal partial
start_quenlo
bound_line | grep -q 'start = F2, stop = F3, pause = no key$' || fail "bound: $(bound_line)"
grep -q 'BindShortcuts failed: Method BindShortcuts is not implemented' "$E2E_TMP/quenlo.err" ||
    fail "the failed BindShortcuts is not said: $(cat "$E2E_TMP/quenlo.err")"
press start
wait_until caption_is "Quenlo1.1（录制中...）" || fail "start did not start after the failed BindShortcuts"
press stop
wait_until caption_is "Quenlo1.1（已停止）" || fail "stop did not stop"
cancel_dialog "after stop"
close_quenlo
stop_portal
pass "a failed BindShortcuts leaves the session's keys working and says which key is missing"

# --- a refused session: one line, and the program goes on.
start_portal refuse
start_quenlo
E2E_WAIT=10 wait_until grep -q 'refused a global shortcuts session' "$E2E_TMP/quenlo.err" ||
    fail "no line about the refusal: $(cat "$E2E_TMP/quenlo.err")"
[ "$(grep -c '^quenlo: ' "$E2E_TMP/quenlo.err")" -eq 1 ] ||
    fail "more than the refusal on stderr: $(cat "$E2E_TMP/quenlo.err")"
click_at "$QUENLO_WIN" 48 192
wait_until caption_is "Quenlo1.1（录制中...）" || fail "the start button did nothing after the refusal"
sleep 1  # as a person would: an activation in the moments after a command is undone
xdotool windowactivate --sync "$QUENLO_WIN" 2>/dev/null || true
sleep 0.3
click_at "$QUENLO_WIN" 142 192
wait_until caption_is "Quenlo1.1（已停止）" || fail "the stop button did nothing"
cancel_dialog "after stop"
close_quenlo
pass "a refused session is said once; the buttons still work"
