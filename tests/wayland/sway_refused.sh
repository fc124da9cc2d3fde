# Inside a sway session whose portal refuses ($1 = refused), or with no portal at all
# ($1 = missing: the recorder gets a session bus of its own without any service): a Chinese
# warning, the window stays usable, and a start records nothing rather than a black GIF.
source "$WL_BIN/lib.sh"
case=$1
if [ "$case" = missing ]; then
    printf '%s\n' '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' \
        "<busconfig><type>session</type><listen>unix:path=$WL_TMP/empty-bus</listen>" \
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' \
        >"$WL_TMP/empty-bus.conf"
    dbus-daemon --config-file="$WL_TMP/empty-bus.conf" --nofork >"$WL_TMP/empty-bus.log" 2>&1 &
    QUENLO_PIDS+=($!)
    wait_until 5 test -S "$WL_TMP/empty-bus" || fail "the empty bus did not start"
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$WL_TMP/empty-bus
fi
start_quenlo
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
wait_windows "$QUENLO_PID" 2 10 || fail "no warning appeared at start-up"
grep -q 'cannot record the screen' "$WL_TMP/quenlo.err" || fail "no line on stderr"
sleep 0.3
press Return  # closes the warning
wait_until 5 windows_are "$QUENLO_PID" 1 || fail "the warning did not close"

# 开始 asks again; it is refused again: a warning again, and no recording starts.
refusals() { if [ -f "$WL_TMP/refusals" ]; then wc -l <"$WL_TMP/refusals"; else echo 0; fi; }
before=$(refusals)
press space
wait_windows "$QUENLO_PID" 2 10 || fail "no warning when starting without permission"
has_title "$QUENLO_PID" Quenlo1.1 || fail "a recording started without pictures: $(window_titles "$QUENLO_PID")"
if [ "$case" = refused ]; then
    [ "$(refusals)" -gt "$before" ] || fail "开始 did not ask for permission again"
fi
sleep 1.2
has_title "$QUENLO_PID" Quenlo1.1 || fail "a recording started without pictures"
[ "$(grep -c 'cannot record the screen' "$WL_TMP/quenlo.err")" -eq 2 ] ||
    fail "stderr: $(cat "$WL_TMP/quenlo.err")"
press Return
kill -0 "$QUENLO_PID" || fail "the program ended"
pass "$case portal: a warning at start-up and on 开始, no recording, the program goes on"

# The command line: the same refusal in one line on stderr, exit 1, no file.
status=0
timeout 30 "$WL_BIN/quenlo" --record "$WL_OUT/refused.gif" --duration 1 >"$WL_TMP/cli.out" 2>"$WL_TMP/cli.err" ||
    status=$?
[ "$status" -eq 1 ] || fail "--record with the portal $case: exit status $status: $(cat "$WL_TMP/cli.err")"
[ "$(wc -l <"$WL_TMP/cli.err")" -eq 1 ] && grep -q '^quenlo: 无法录制屏幕：.*cannot record the screen' "$WL_TMP/cli.err" ||
    fail "--record with the portal $case: stderr: $(cat "$WL_TMP/cli.err")"
[ ! -s "$WL_TMP/cli.out" ] && [ ! -e "$WL_OUT/refused.gif" ] || fail "--record with the portal $case wrote something"
pass "$case portal: --record fails in one line and writes nothing"
