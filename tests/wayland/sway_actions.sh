# Inside a sway session whose portal answers only after a while (as a user choosing), with
# F2/F3 bound to the desktop actions as the README says: Quenlo is not running; the action
# starts it at once and the start is carried out once the portal answers. A stop by action
# while another window has the focus brings a save dialog that has the focus; a second start
# hands over to the first. No test switch: the program as installed.
source "$WL_BIN/lib.sh"
app=org.quenlo.Quenlo
mkdir -p "$XDG_DATA_HOME/dbus-1/services"
printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$app" "$WL_BIN/quenlo" >"$XDG_DATA_HOME/dbus-1/services/$app.service"
swaymsg -q "bindsym F2 exec gapplication action $app start"
swaymsg -q "bindsym F3 exec gapplication action $app stop"
show_colours E01070 20C040
# "pid title" of the window with the focus.
focused() {
    swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    if n.get("focused") and n.get("pid"):
        print(n["pid"], n.get("name") or "")
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))'
}

# --- F2 with nothing running: the bus starts Quenlo; the portal takes 5 s to answer.
t=$(date +%s.%N)
press F2
asked() { test -s "$WL_TMP/asked"; }
wait_until 10 asked || fail "the start did not ask the portal: $(tail -n 5 "$WL_TMP/bus.log")"
QUENLO_PID=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID "$app" | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
[ -n "$QUENLO_PID" ] || fail "nobody owns $app while the portal asks"
awk -v a="$t" -v b="$(date +%s.%N)" 'BEGIN {exit !(b - a < 3)}' || fail "the name came late"
wait_until 10 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" ||
    fail "the start was lost: $(window_titles "$QUENLO_PID") $(tail -n 5 "$WL_TMP/bus.log")"
T0=$(date +%s.%N)
[ "$(wc -l <"$WL_TMP/asked")" -eq 1 ] || fail "the portal was asked $(wc -l <"$WL_TMP/asked") times"
pass "sway: a cold start by F2 owns the name at once, waits for the portal's slow answer, then records"

# --- F3 while the colour window has the focus: the save dialog comes with the focus.
sleep 1.5
swaymsg -q "[pid=$COLOURS_PID] focus"
press F3
T1=$(date +%s.%N)
wait_until 5 has_title "$QUENLO_PID" "Quenlo1.1（已停止）" || fail "F3 did not stop"
wait_windows "$QUENLO_PID" 2 5 || fail "no save dialog"
sleep 0.5
read -r pid title < <(focused)
[ "$pid" = "$QUENLO_PID" ] && [[ $title != Quenlo1.1* ]] || fail "the focus is on $pid $title, not the save dialog"
grim "$WL_TMP/sway-save.png" && [ -n "${E2E_KEEP:-}" ] && cp "$WL_TMP/sway-save.png" "$E2E_KEEP/" || true
type_text "$WL_OUT/sway-actions.gif"
press Return
wait_until 10 test -s "$WL_OUT/sway-actions.gif" || fail "sway-actions.gif was not written"
expect_frames "$WL_OUT/sway-actions.gif" "$T0" "$T1"
pass "sway: after F3 by action the save dialog has the focus; $FRAMES frames saved"
wait_windows "$QUENLO_PID" 2 5 || fail "no message after the save"
sleep 0.3
press Return
wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the message did not close"

# --- a second start hands over: status 0, the portal not asked again, no second window.
status=0
timeout 20 "$WL_BIN/quenlo" >"$WL_TMP/second.out" 2>"$WL_TMP/second.err" || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status: $(cat "$WL_TMP/second.err")"
grep -q 'already running' "$WL_TMP/second.err" || fail "the second start: $(cat "$WL_TMP/second.err")"
[ "$(wc -l <"$WL_TMP/asked")" -eq 1 ] || fail "the second start asked the portal"
pass "sway: a second start hands over to the first and ends with 0"

swaymsg -q "[pid=$QUENLO_PID] kill"
ended() { ! kill -0 "$QUENLO_PID" 2>/dev/null; }
wait_until 10 ended || fail "the program did not end"
! grep -E 'Sanitizer|runtime error' "$WL_TMP/bus.log" >&2 || fail "sanitizer report"
