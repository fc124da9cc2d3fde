#!/usr/bin/env bash
# F2, F3 and F4 on a Wayland desktop, through the GlobalShortcuts portal: first where the
# desktop has no such portal, then on a headless KWin, whose bindings are read back and
# whose key presses reach the commands. The recorder's window
# stays on the test's X display, where its caption and dialogs are watched.
# Usage: test_kwin_shortcuts.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "${here%/tests/*}/tests/e2e/lib.sh" "${1:-build}"
source "$here/kwin.sh"
app_id=$(sed -n 's/^QUENLO_APP_ID:[A-Z]*=//p' "$E2E_BUILD/CMakeCache.txt")
component=${app_id//[^A-Za-z0-9_]/_}
start_x openbox

caption() { window_title "$QUENLO_WIN"; }
caption_is() { [ "$(caption)" = "$1" ]; }

# --- a Wayland session whose desktop has no GlobalShortcuts portal (GNOME 43-47, sway).
# The portal's hotkeys, with the window and the screen on the X display watched here.
export QUENLO_TEST_PORTAL_HOTKEYS=1
# Read by the test bed's build of the program only.
QUENLO_BIN=$(dirname "${QUENLO_BIN:-$E2E_BUILD/quenlo}")/quenlo_test_bed
export QUENLO_BIN
start_quenlo
E2E_WAIT=10 wait_until grep -q 'global shortcuts portal' "$E2E_TMP/quenlo.err" ||
    fail "no line about the missing portal: $(cat "$E2E_TMP/quenlo.err")"
[ "$(grep -c 'global shortcuts portal' "$E2E_TMP/quenlo.err")" -eq 1 ] ||
    fail "more than one line about the missing portal: $(cat "$E2E_TMP/quenlo.err")"
grep -q "gapplication action $app_id start" "$E2E_TMP/quenlo.err" || fail "the line does not say what to bind instead"
wait_bus_name "$app_id" || fail "the recorder does not offer its desktop actions"
gapplication action "$app_id" start
wait_until caption_is "Quenlo1.1（录制中...）" || fail "the desktop action did not start: $(caption)"
gapplication action "$app_id" stop
wait_until caption_is "Quenlo1.1（已停止）" || fail "the desktop action did not stop: $(caption)"
cancel_dialog
wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
pass "without the portal: one line saying what to bind; the desktop actions still work"

# --- KWin: the portal binds F2, F3 and F4, and their presses reach the commands.
start_kwin
export WAYLAND_DISPLAY=$KWIN_WAYLAND_DISPLAY
# The recorder's window stays on the X display watched here: an X11 session, whose switch
# gives it the portal's hotkeys.
WAYLAND_DISPLAY= start_quenlo
E2E_WAIT=15 wait_until grep -q 'bound by the desktop' "$E2E_TMP/quenlo.err" ||
    fail "no line about the bound keys: $(cat "$E2E_TMP/quenlo.err") $(tail -n 20 "$E2E_TMP/xdp-kde.log")"
grep -q 'bound by the desktop: start = F2, stop = F3, pause = F4$' "$E2E_TMP/quenlo.err" ||
    fail "bound: $(cat "$E2E_TMP/quenlo.err")"
# Qt's key codes of F2, F3, F4, as kglobalaccel holds them.
for s in start:16777265 stop:16777266 pause:16777267; do
    [ "$(shortcut_keys "$component" "${s%%:*}")" = "${s#*:}" ] ||
        fail "KWin binds ${s%%:*} to '$(shortcut_keys "$component" "${s%%:*}")'"
done
gdbus call --session -d org.kde.kglobalaccel -o "/component/$component" \
    -m org.kde.kglobalaccel.Component.allShortcutInfos | grep -q "'开始录制'" ||
    fail "KWin does not show the shortcuts' descriptions"
# Keys that came bound with the session are not asked for again: on KDE that opens the
# shortcut settings at every start.
! grep -q 'kcm_keys' "$E2E_TMP/xdp-kde.log" || fail "the start opened KDE's shortcut settings"
pass "KWin binds F2, F3 and F4 to the recorder's shortcuts, and the recorder says so"

press F2
t0=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start: $(caption)"
sleep 1.5
press F4
t1=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已暂停）" || fail "F4 did not pause: $(caption)"
sleep 1
press F4
t2=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F4 did not continue: $(caption)"
sleep 1.5
press F3
t3=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop: $(caption)"
save_as "$E2E_TMP/kwin.gif"
expect_span_frames "$E2E_TMP/kwin.gif" "$t0" "$t1" "$t2" "$t3"
pass "F2, F4, F4, F3 start, pause, continue and stop; the GIF has $FRAMES frames"

# A held key repeats Activated at the keyboard's rate: it is one press.
press F2
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start: $(caption)"
press F4:1500 &
holder=$!
: >"$E2E_TMP/captions"
while kill -0 "$holder" 2>/dev/null; do
    caption >>"$E2E_TMP/captions"
    sleep 0.02
done
wait "$holder" || fail "cannot hold F4"
sleep 0.5
caption >>"$E2E_TMP/captions"
[ "$(uniq "$E2E_TMP/captions" | sed -n '$=')" -le 2 ] && caption_is "Quenlo1.1（已暂停）" ||
    fail "holding F4 for 1.5 s went: $(uniq "$E2E_TMP/captions" | tr '\n' ' ')"
press F4
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F4 after the hold did not continue: $(caption)"
press F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop: $(caption)"
cancel_dialog
pass "F4 held for 1.5 s pauses once; the next press continues"

# --- a second start hands over to the first, which keeps the keys.
press F2
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start: $(caption)"
second_status=0
WAYLAND_DISPLAY= timeout 20 "${QUENLO_BIN:-$E2E_BUILD/quenlo}" >"$E2E_TMP/second.out" 2>"$E2E_TMP/second.err" ||
    second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with $second_status: $(cat "$E2E_TMP/second.err")"
grep -q 'already running' "$E2E_TMP/second.err" || fail "the second start did not hand over: $(cat "$E2E_TMP/second.err")"
! grep -q 'global shortcuts' "$E2E_TMP/second.err" || fail "the second start asked for shortcuts"
[ "$(shortcut_keys "$component" start)" = 16777265 ] || fail "the second start took F2 away"
wait_until is_viewable "$QUENLO_WIN" || fail "the second start did not bring the first's window back"
caption_is "Quenlo1.1（录制中...）" || fail "the second start changed the recording: $(caption)"
press F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 no longer reaches the first instance"
cancel_dialog
pass "a second start hands over to the first and ends with 0; F2, F3 and F4 stay with the first"

wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
pass "the program ends cleanly"
