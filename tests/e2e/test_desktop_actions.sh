#!/usr/bin/env bash
# The desktop actions as launchers and key bindings use them: `gapplication action APP_ID
# start|stop|pause` on the session bus, the bus starting the program when it is not
# running, Activate, calls that must be refused, and a second start.
# Usage: test_desktop_actions.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "${here%/tests/*}/tests/e2e/lib.sh" "${1:-build}"
app_id=$(sed -n 's/^QUENLO_APP_ID:[A-Z]*=//p' "$E2E_BUILD/CMakeCache.txt")
[ -n "$app_id" ] || fail "no QUENLO_APP_ID in the build's cache"
bin=${QUENLO_BIN:-$E2E_BUILD/quenlo}

# The bus starts the program as the installed service file says, with this build's binary.
services=$E2E_TMP/services
mkdir -p "$services"
printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$app_id" "$bin" >"$services/$app_id.service"
E2E_BUS_SERVICES=$services start_x openbox
convert-im6.q16 -size 1920x1080 xc:'#306020' "$E2E_TMP/bg.png"
display -window root "$E2E_TMP/bg.png" || true

action() { gapplication action "$app_id" "$@"; }
caption() { window_title "$QUENLO_WIN"; }
caption_is() { [ "$(caption)" = "$1" ]; }

# --- start with no instance running: the bus starts the program, which records.
action start || fail "gapplication action start failed"
t0=$(date +%s.%N)
# The name is owned once the window exists; the window is iconified at once.
E2E_WAIT=15 wait_bus_name "$app_id" ||
    fail "start did not bring the program up: $(cat "$E2E_TMP/dbus.log")"
QUENLO_PID=$(bus_name_pid "$app_id")
E2E_PIDS+=("$QUENLO_PID")
QUENLO_WIN=$(wait_window_of "$QUENLO_PID" '^Quenlo1\.1' 10 all) || fail "the started program has no main window"
wait_until caption_is "Quenlo1.1（录制中...）" || fail "start did not record: $(caption)"
E2E_WAIT=3 wait_until sh -c "! xwininfo -id $QUENLO_WIN | grep -q IsViewable" || fail "the window did not go away"
pass "start with no instance running starts the program and records"

# --- pause and continue; Activate brings the window back.
sleep 2
action pause || fail "gapplication action pause failed"
t1=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已暂停）" || fail "pause did not pause: $(caption)"
sleep 1.5  # no frames while paused
action pause
t2=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（录制中...）" || fail "pause did not continue: $(caption)"
pass "pause pauses and continues"

# --- calls that must be refused leave the recording as it is.
refused() {  # refused WHAT COMMAND...: the call fails with an error and nothing changes
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then fail "$what was accepted"; fi
    [ -n "$out" ] || fail "$what failed without an error"
    caption_is "Quenlo1.1（录制中...）" || fail "$what changed the recording: $(caption)"
}
call() { gdbus call --session -d "$app_id" -o "/${app_id//./\/}" -m "org.freedesktop.Application.$1" "${@:2}"; }
refused "an unknown action" action record
refused "start with a parameter" action start "'now'"
refused "Open" call Open "['file:///etc/passwd']" "{}"
kill -0 "$QUENLO_PID" || fail "a refused call ended the program"
pass "unknown actions, parameters and Open are refused; the recording goes on"

# --- stop: the save dialog, the message, and a GIF of the recorded spans.
sleep 1.5
action stop || fail "gapplication action stop failed"
t3=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已停止）" || fail "stop did not stop: $(caption)"
save_as "$E2E_TMP/actions.gif"
expect_span_frames "$E2E_TMP/actions.gif" "$t0" "$t1" "$t2" "$t3"
convert-im6.q16 "$E2E_TMP/actions.gif[0]" -crop 1x1+1500+800 -depth 8 txt:- | grep -q '#306020' ||
    fail "the first frame does not show the screen"
pass "stop offers to save; the GIF has $FRAMES frames of the screen"

# --- Activate raises the window that a recording took away.
action start
wait_until caption_is "Quenlo1.1（录制中...）" || fail "start did not record again"
E2E_WAIT=3 wait_until sh -c "! xwininfo -id $QUENLO_WIN | grep -q IsViewable" || fail "the window did not go away"
call Activate "{}" >/dev/null || fail "Activate failed"
wait_until is_viewable "$QUENLO_WIN" || fail "Activate did not bring the window back"
action stop
wait_until caption_is "Quenlo1.1（已停止）" || fail "stop did not stop"
wait_other_window 10 >/dev/null || fail "no save dialog after stop"
pass "Activate brings the window back"

# --- a storm of stops for one recording: two dialogs at most, each with one thread; the
# further stops bring the last dialog forward.
threads_before=$(awk '/^Threads:/ {print $2}' "/proc/$QUENLO_PID/status")
for _ in $(seq 30); do action stop || fail "stop in a storm failed"; done
sleep 2
dialogs=$(other_windows | wc -l)
threads=$(awk '/^Threads:/ {print $2}' "/proc/$QUENLO_PID/status")
[ "$dialogs" -eq 2 ] || fail "31 stops of one recording gave $dialogs dialogs"
[ "$threads" -le $((threads_before + 3)) ] || fail "31 stops: $threads_before threads became $threads"
for _ in 1 2; do cancel_dialog "in the storm"; sleep 0.5; done
E2E_WAIT=5 wait_until sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN)\" ]" ||
    fail "the dialogs of the storm did not close"
pass "31 stops of one recording: $dialogs dialogs, threads $threads_before -> $threads"

# --- a second start hands over to the first: it brings the first's window back and ends
# with 0, with no window of its own.
action start
wait_until caption_is "Quenlo1.1（录制中...）" || fail "start did not record again"
E2E_WAIT=3 wait_until sh -c "! xwininfo -id $QUENLO_WIN | grep -q IsViewable" || fail "the window did not go away"
second_status=0
timeout 20 "$bin" >"$E2E_TMP/second.out" 2>"$E2E_TMP/second.err" || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with $second_status: $(cat "$E2E_TMP/second.err")"
grep -q 'already running' "$E2E_TMP/second.err" || fail "the second start did not say so: $(cat "$E2E_TMP/second.err")"
wait_until is_viewable "$QUENLO_WIN" || fail "the second start did not bring the first's window back"
caption_is "Quenlo1.1（录制中...）" || fail "the second start changed the recording: $(caption)"
[ "$(bus_name_pid "$app_id")" = "$QUENLO_PID" ] || fail "the name moved"
action stop
wait_until caption_is "Quenlo1.1（已停止）" || fail "stop did not stop the first instance"
cancel_dialog
pass "a second start brings the first forward and ends with 0"

wmctrl -i -c "$QUENLO_WIN"
E2E_WAIT=15 wait_until sh -c "! kill -0 $QUENLO_PID 2>/dev/null" || fail "the instance did not end"
# What the bus started writes to the bus's log.
! grep -E 'Sanitizer|runtime error' "$E2E_TMP/dbus.log" >&2 || fail "sanitizer report"
pass "the program ends"
