# Inside a GNOME Shell session, as a user who bound F2/F3 to the desktop actions (the
# README's way on GNOME 43-47): Quenlo is not running; the action starts it, the desktop's
# own permission dialog comes up, the user takes a while and answers it with the mouse; the
# start is carried out once granted. The stop by action brings the minimised window back
# (no Wayland client may un-minimise itself) and its save dialog, on screen with the focus.
# A second start hands over to the first. No test switch: the program as installed.
source "$WL_BIN/lib.sh"
keys() { /usr/bin/python3 "$WL_BIN/mutter_keys.py" "$@"; }
shot() { /usr/bin/python3 "$WL_BIN/gnome_shot.py" --screen "$WL_TMP/$1.png" || fail "no screenshot"; }
app=org.quenlo.Quenlo
keys key Escape  # GNOME starts in the overview
"$WL_BIN/colour_window" --fullscreen E01070 20C040 >"$WL_TMP/colours.log" 2>&1 &
QUENLO_PIDS+=($!)
sleep 1.5
gnome_test_hook
# Installed as the package installs it: the bus starts Quenlo for an action.
mkdir -p "$XDG_DATA_HOME/dbus-1/services"
printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$app" "$WL_BIN/quenlo" >"$XDG_DATA_HOME/dbus-1/services/$app.service"
# One line per window of process $1: title, minimised, shown.
windows_of() {
    gnome_eval "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() === $1)
        .map(w => w.get_title() + ' min=' + w.minimized + ' shown=' + w.showing_on_its_workspace())" |
        /usr/bin/python3 -c 'import json, sys; [print(t) for t in json.loads(sys.stdin.read())]'
}

# --- cold start by an untyped call (needs the object's introspection) while nothing runs.
t=$(date +%s.%N)
gdbus call --session -d "$app" -o /org/quenlo/Quenlo -m org.freedesktop.Application.ActivateAction \
    start [] {} >"$WL_TMP/call.out" 2>&1 || fail "the cold start failed: $(cat "$WL_TMP/call.out")"
awk -v a="$t" -v b="$(date +%s.%N)" 'BEGIN {exit !(b - a < 5)}' || fail "the call waited for the dialog"
asking() { [ "$(focused)" = '"Screen Share"' ]; }
wait_until 10 asking || fail "no permission dialog has the focus: $(focused)"
QUENLO_PID=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID "$app" | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
[ -n "$QUENLO_PID" ] || fail "nobody owns $app"
sleep 4  # the user reads the dialog (the whole asking has 10 s); the action is kept meanwhile
[ -z "$(windows_of "$QUENLO_PID")" ] || fail "a window before the answer: $(windows_of "$QUENLO_PID")"
gnome_share
wait_until 10 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "the start was lost: $(windows_of "$QUENLO_PID")"
t0=$(date +%s.%N)
grep -q 'min=true' <<<"$(windows_of "$QUENLO_PID")" || fail "the window did not get out of the way: $(windows_of "$QUENLO_PID")"
pass "GNOME: a cold start by action waits for a slow answer to the permission dialog, then records"

# --- the stop by action: the save dialog on screen with the focus, the window restorable.
sleep 2
gapplication action "$app" stop
t1=$(date +%s.%N)
wait_until 5 has_title "$QUENLO_PID" "Quenlo1.1（已停止）" || fail "stop did not stop"
wait_windows "$QUENLO_PID" 2 5 || fail "no save dialog: $(windows_of "$QUENLO_PID")"
sleep 1
dialog=$(grep -v '^Quenlo1.1' <<<"$(windows_of "$QUENLO_PID")" || true)
[[ $dialog == *"min=false shown=true" ]] || fail "the save dialog is not on screen: $(windows_of "$QUENLO_PID")"
grep -q '^Quenlo1.1（已停止） min=false shown=true' <<<"$(windows_of "$QUENLO_PID")" ||
    fail "the window did not come back: $(windows_of "$QUENLO_PID")"
[ "$(focused)" = "\"${dialog% min=*}\"" ] || fail "the save dialog has not the focus: $(focused)"
shot save-dialog
[ -n "${E2E_KEEP:-}" ] && cp "$WL_TMP/save-dialog.png" "$E2E_KEEP/" 2>/dev/null || true
keys type "$WL_OUT/actions.gif"
keys key Return
wait_until 10 test -s "$WL_OUT/actions.gif" || fail "actions.gif was not written"
expect_frames "$WL_OUT/actions.gif" "$t0" "$t1"
every_frame_shows "$WL_OUT/actions.gif" "E01070 20C040" 100,600 1800,600
# The success message, with the focus, then closed as a user would.
# (Titled as the window is, without its state.)
message_up() { grep -q '^Quenlo1.1 min=false shown=true' <<<"$(windows_of "$QUENLO_PID")"; }
wait_until 10 message_up || fail "no message after the save: $(windows_of "$QUENLO_PID")"
sleep 0.3
[ "$(focused)" = '"Quenlo1.1"' ] || fail "the message has not the focus: $(focused)"
# (GNOME's information icon is grey: only a warning's can be told apart.)
kind=$(message_kind)
[ "$kind" != warning ] || fail "the message after the save is a warning"
keys key Return
wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the message did not close: $(windows_of "$QUENLO_PID")"
pass "GNOME: a stop by action brings the window back and its save dialog with the focus; $FRAMES frames saved"

# --- pause by action while recording: the window comes back; continue takes it away.
gapplication action "$app" pause
wait_until 5 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "pause did not continue the stopped recording"
sleep 1
grep -q 'min=true' <<<"$(windows_of "$QUENLO_PID")" || fail "the window stayed: $(windows_of "$QUENLO_PID")"
gapplication action "$app" pause
wait_until 5 has_title "$QUENLO_PID" "Quenlo1.1（已暂停）" || fail "pause did not pause"
back() { grep -q '^Quenlo1.1（已暂停） min=false shown=true' <<<"$(windows_of "$QUENLO_PID")"; }
wait_until 5 back || fail "the window did not come back on pause: $(windows_of "$QUENLO_PID")"
pass "GNOME: a pause by action brings the minimised window back"

# --- a second start hands over to the first: status 0, no second permission dialog.
status=0
timeout 20 "$WL_BIN/quenlo" >"$WL_TMP/second.out" 2>"$WL_TMP/second.err" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status: $(cat "$WL_TMP/second.err")"
grep -q 'already running' "$WL_TMP/second.err" || fail "the second start: $(cat "$WL_TMP/second.err")"
sleep 0.5
! asking || fail "the second start asked for a second cast"
pass "GNOME: a second start hands over to the first and ends with 0"

keys chord Alt_L F4
ended() { ! kill -0 "$QUENLO_PID" 2>/dev/null; }
wait_until 10 ended || fail "the program did not end: $(windows_of "$QUENLO_PID"), focus $(focused)"
! grep -E 'Sanitizer|runtime error' "$WL_TMP/bus.log" >&2 || fail "sanitizer report"
pass "GNOME: Alt+F4 ends the program"
