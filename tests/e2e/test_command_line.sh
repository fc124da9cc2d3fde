#!/usr/bin/env bash
# The command line as a script and a CI job use it: help and usage errors with no display,
# --record FILE with no window of its own, stopped by its duration, a signal or the desktop
# action, and every failure told in one line with nothing written.
source "$(dirname "$0")/lib.sh" "${1:-build}"
umask 022
bin=${QUENLO_BIN:-$E2E_BUILD/quenlo}
out=$E2E_TMP/out
mkdir -p "$out"
app_id=org.quenlo.Quenlo

# quenlo ARGS...: runs to its end; its status in RC, its streams in $E2E_TMP/cli.{out,err}.
quenlo() {
    RC=0
    timeout 60 "$bin" "$@" >"$E2E_TMP/cli.out" 2>"$E2E_TMP/cli.err" || RC=$?
    ! grep -E 'Sanitizer|runtime error' "$E2E_TMP/cli.err" >&2 || fail "sanitizer report"
}
# start_recording ARGS...: the same in the background, its pid in PID; ended by end_recording.
start_recording() {
    "$bin" "$@" >"$E2E_TMP/cli.out" 2>"$E2E_TMP/cli.err" &
    PID=$!
    E2E_PIDS+=("$PID")
}
end_recording() {
    RC=0
    wait "$PID" || RC=$?
    ! grep -E 'Sanitizer|runtime error' "$E2E_TMP/cli.err" >&2 || fail "sanitizer report"
}
# expect_saved WHAT FILE N: exit 0, FILE on stdout, N±1 periods.
expect_saved() {
    [ "$RC" -eq 0 ] || fail "$1: exit status $RC: $(cat "$E2E_TMP/cli.err")"
    [ "$(cat "$E2E_TMP/cli.out")" = "$2" ] || fail "$1: stdout: $(cat "$E2E_TMP/cli.out")"
    expect_periods "$2" "$3"
}
lines() { wc -l <"$1" | tr -d ' '; }
# expect_failure WHAT STATUS PATTERN: one line on stderr matching PATTERN, nothing on stdout.
expect_failure() {
    [ "$RC" -eq "$2" ] || fail "$1: exit status $RC, not $2: $(cat "$E2E_TMP/cli.err")"
    [ "$(lines "$E2E_TMP/cli.err")" -eq 1 ] || fail "$1: not one line on stderr: $(cat "$E2E_TMP/cli.err")"
    grep -q -- "$3" "$E2E_TMP/cli.err" || fail "$1: the line does not say '$3': $(cat "$E2E_TMP/cli.err")"
    [ ! -s "$E2E_TMP/cli.out" ] || fail "$1: stdout: $(cat "$E2E_TMP/cli.out")"
}
gif_frames() { identify -format '%T %W %H\n' "$1" 2>/dev/null; }
periods() { gif_frames "$1" | awk '{s += $1} END {printf "%d", s / 50}'; }
# expect_periods FILE N: N±1 capture periods, every frame 1920x1080 and a whole number of them.
expect_periods() {
    local p
    p=$(periods "$1")
    [ "$p" -ge $(($2 - 1)) ] && [ "$p" -le $(($2 + 1)) ] || fail "$1: $p periods, not $2±1"
    gif_frames "$1" | awk '$1 % 50 != 0 || $1 == 0 || $2 != 1920 || $3 != 1080 {exit 1}' ||
        fail "$1 frames: $(gif_frames "$1" | sort | uniq -c)"
}
# The colour frame N of GIF $1 has at (x, y), as RRGGBB.
frame_pixel() {
    convert-im6.q16 "$1" -coalesce miff:- 2>/dev/null |
        convert-im6.q16 "miff:-[$2]" -crop "1x1+$3+$4" -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | head -n 1 | tr a-f A-F
}
# How many frames of GIF $1 are not one colour all over (the pointer's corner aside).
frames_not_all() {
    convert-im6.q16 "$1" -coalesce -crop 1900x1060+0+0 +repage \
        -format '%[fx:standard_deviation > 0.002 ? 1 : 0]\n' info: 2>/dev/null | grep -c 1 || true
}

# --- with no display: help, version and usage errors work; a recording is refused
(
    unset DISPLAY
    quenlo --help
    [ "$RC" -eq 0 ] || fail "--help: exit status $RC"
    grep -q -- '--record <FILE>' "$E2E_TMP/cli.out" || fail "--help does not list --record"
    [ ! -s "$E2E_TMP/cli.err" ] || fail "--help wrote on stderr: $(cat "$E2E_TMP/cli.err")"
    quenlo --version
    [ "$RC" -eq 0 ] && [ "$(cat "$E2E_TMP/cli.out")" = "quenlo 1.1.0.0" ] ||
        fail "--version: $RC, $(cat "$E2E_TMP/cli.out")"
    # A table of bad command lines: each names what is wrong, exits 2.
    while IFS='|' read -r args says; do
        # shellcheck disable=SC2086
        quenlo $args
        expect_failure "quenlo $args" 2 "$says"
    done <<'EOF'
--bogus|--bogus
-x|-x
--record|--record
--duration 4|--duration
--record f.gif --duration 0|--duration
--record f.gif --duration abc|--duration
--record f.gif --delay -1|--delay
--scale 9|--scale
--scale 101|--scale
--max-width 0|--max-width
--fit 10X|--fit
--region 10x10+5|--region
--region 0x10+0+0|--region
--record f.gif extra|extra
EOF
    # A remembered permission is forgotten with no window and no display.
    export XDG_STATE_HOME=$E2E_TMP/state
    mkdir -p "$XDG_STATE_HOME/quenlo"
    echo token >"$XDG_STATE_HOME/quenlo/screencast-token"
    quenlo --forget-permission
    [ "$RC" -eq 0 ] && [ ! -s "$E2E_TMP/cli.err" ] || fail "--forget-permission: $RC $(cat "$E2E_TMP/cli.err")"
    [ ! -e "$XDG_STATE_HOME/quenlo/screencast-token" ] || fail "--forget-permission kept the token"
    quenlo --forget-permission
    [ "$RC" -eq 0 ] || fail "--forget-permission with nothing to forget: $RC $(cat "$E2E_TMP/cli.err")"
    quenlo --record "$out/none.gif" --duration 1
    expect_failure "no display" 1 "没有可用的显示"
    [ ! -e "$out/none.gif" ] || fail "a file was written with no display"
)
pass "help, version, usage errors and --forget-permission with no display"

start_x openbox
# The desktop's own colour, which every frame must show all over: nothing of Quenlo on it.
xsetroot -solid '#336699'
xdotool mousemove 1919 1079

# --- a recording of 4 s: 8 periods, the path on stdout, nothing on stderr (no terminal)
start_recording --record "$out/four.gif" --duration 4
# No window of its own ever comes, not even for a moment.
while kill -0 "$PID" 2>/dev/null; do
    [ -z "$(xdotool search --pid "$PID" 2>/dev/null || true)" ] || fail "the recording made a window"
    sleep 0.1
done
end_recording
expect_saved "--duration 4" "$out/four.gif" 8
[ ! -s "$E2E_TMP/cli.err" ] || fail "stderr, not a terminal: $(cat "$E2E_TMP/cli.err")"
[ "$(frames_not_all "$out/four.gif")" -eq 0 ] || fail "frames show more than the desktop"
pass "--duration 4: 8±1 periods, the path on stdout, no window in any frame"

# --- SIGINT or SIGTERM after 3 s: the 6 periods so far are saved, exit 0
for sig in INT TERM; do
    start_recording --record "$out/$sig.gif"
    sleep 3
    kill -"$sig" "$PID"
    end_recording
    expect_saved "SIG$sig" "$out/$sig.gif" 6
done
pass "SIGINT and SIGTERM after 3 s save 6±1 periods"

# --- --delay 2: frame 0 is the screen after the delay, not before it
xsetroot -solid '#AA2222'
start_recording --record "$out/delay.gif" --delay 2 --duration 1
sleep 1
xsetroot -solid '#22AA22'
end_recording
expect_saved "--delay 2" "$out/delay.gif" 2
[ "$(frame_pixel "$out/delay.gif" 0 960 540)" = 22AA22 ] ||
    fail "--delay 2: frame 0 shows $(frame_pixel "$out/delay.gif" 0 960 540), not the screen after the delay"
xsetroot -solid '#336699'
pass "--delay 2: frame 0 shows the screen after the delay"

# --- on a terminal: a status line redrawn in place, and the countdown
script -qec "$bin --record $out/tty.gif --delay 1 --duration 2" /dev/null >"$E2E_TMP/tty.log" 2>&1 ||
    fail "on a terminal: $(cat "$E2E_TMP/tty.log")"
grep -q '秒后开始录制' "$E2E_TMP/tty.log" || fail "no countdown on a terminal: $(cat -A "$E2E_TMP/tty.log")"
grep -q $'\r录制中 00:0[12]  [34] 帧  [0-9.]* [KM]B' "$E2E_TMP/tty.log" || fail "no status line: $(cat -A "$E2E_TMP/tty.log")"
pass "a countdown and a status line on a terminal"

# --- failures: one line, exit 1, nothing written or replaced
echo "keep me" >"$out/exists.gif"
mkfifo "$out/fifo.gif"
while IFS='|' read -r args says; do
    # shellcheck disable=SC2086
    quenlo $args
    expect_failure "quenlo $args" 1 "$says"
done <<EOF
--record $out/exists.gif --duration 1|已存在
--record $out/missing/x.gif --duration 1|文件夹“$out/missing”不存在
--record $out/fifo.gif --duration 1|已存在
--record $out/fifo.gif --duration 1 --overwrite|不是普通文件
--record $out --duration 1|文件夹
EOF
[ "$(cat "$out/exists.gif")" = "keep me" ] || fail "an existing file was replaced"
[ -p "$out/fifo.gif" ] || fail "the FIFO was replaced"
[ ! -e "$out/missing" ] || fail "a missing folder was made"
quenlo --record "$out/exists.gif" --duration 1 --overwrite
expect_saved "--overwrite" "$out/exists.gif" 2
# Stopped before the first frame: nothing recorded, nothing written.
start_recording --record "$out/early.gif" --delay 5
sleep 1
kill -INT "$PID"
end_recording
expect_failure "stopped during the delay" 1 "没有写入文件"
[ ! -e "$out/early.gif" ] || fail "a file was written for nothing recorded"
# A file that comes while recording is kept too.
start_recording --record "$out/late.gif" --duration 2
sleep 0.5
echo "came meanwhile" >"$out/late.gif"
end_recording
expect_failure "a file came while recording" 1 "已存在"
[ "$(cat "$out/late.gif")" = "came meanwhile" ] || fail "a file that came while recording was replaced"
[ -z "$(ls -A "$out" | grep '^\.' || true)" ] || fail "temporaries left: $(ls -A "$out")"
pass "failures exit 1 in one line and write nothing"

# --- the desktop action "stop" ends a recording from the command line
start_recording --record "$out/action.gif"
wait_bus_name "$app_id" || fail "the recording did not take the bus name"
sleep 2
gapplication action "$app_id" stop || fail "gapplication action stop failed"
end_recording
expect_saved "stopped by the action" "$out/action.gif" 4
pass "the desktop action stop ends the recording"

# --- a running window keeps its actions: its stop does not end a command-line recording, and
# a window started while a command line records is a window of its own
start_quenlo
wait_bus_name "$app_id" || fail "the window did not take the bus name"
start_recording --record "$out/beside.gif" --duration 4
sleep 1
gapplication action "$app_id" stop || fail "gapplication action stop failed"
sleep 1
kill -0 "$PID" 2>/dev/null || fail "the window's stop ended the command-line recording"
end_recording
expect_saved "beside the window" "$out/beside.gif" 8
kill -TERM "$QUENLO_PID"
expect_clean_exit
start_recording --record "$out/first.gif" --duration 6
wait_bus_name "$app_id" || fail "the recording did not take the bus name"
start_quenlo
kill -TERM "$QUENLO_PID"
expect_clean_exit
end_recording
expect_saved "a window started meanwhile" "$out/first.gif" 12
pass "a window and a command-line recording keep to their own"
stop_x

# --- a display that gives no picture (an untrusted connection, as plain ssh -X gives): the
# same refusal as the window's, in one line, and nothing written
start_x_untrusted
XAUTHORITY=$E2E_TMP/untrusted.auth quenlo --record "$out/untrusted.gif" --duration 1
expect_failure "untrusted" 1 "画面"
[ ! -e "$out/untrusted.gif" ] || fail "untrusted: a file was written"
pass "a display that gives no picture: $(cat "$E2E_TMP/cli.err")"
