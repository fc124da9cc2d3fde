#!/usr/bin/env bash
# X11 displays other than a local 24-bit one: the frames show the screen's colours at
# every depth, over TCP, through a relay that passes no file descriptors, with the server in
# another IPC namespace, on screen :N.1 (the pointer on screen 0 not drawn); an 8-bit colour-map display is refused at start; an
# untrusted connection is told at once; boxes show with no RandR monitor.
source "$(dirname "$0")/lib.sh" "${1:-build}"
bin=${QUENLO_BIN:-$E2E_BUILD/quenlo}
ROOT=204080
BLOCK=E01070

# RRGGBB of frame 1 of GIF $1 at ($2, $3).
frame1_at() {
    convert-im6.q16 "$1[0]" -crop "1x1+$2+$3" -depth 8 txt:- | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p'
}
# True when colours $1 and $2 (RRGGBB) differ by at most $3 in every channel.
near() {
    local i a b
    for i in 0 2 4; do
        a=$((16#${1:i:2}))
        b=$((16#${2:i:2}))
        [ $((a > b ? a - b : b - a)) -le "$3" ] || return 1
    done
}
# A root of colour ROOT with a window of colour BLOCK at (700, 400) on screen $1 (default 0).
paint_screen() {
    local d=${DISPLAY%.*}.${1:-0}
    DISPLAY=$d xsetroot -solid "#$ROOT"
    convert-im6.q16 -size 300x200 xc:"#$BLOCK" "$E2E_TMP/block.png"
    DISPLAY=$d display -geometry +700+400 -title block "$E2E_TMP/block.png" &
    E2E_PIDS+=($!)
    DISPLAY=$d wait_window block 10 >/dev/null || fail "the coloured window did not appear"
}
# Records about 1.5 s with F2/F3 and saves to $1; the window is closed by $2 (close or kill).
record_to() {
    start_quenlo "${@:3}"
    xdotool key F2
    sleep 1.5
    xdotool key F3
    save_as "$1"
    if [ "$2" = close ]; then
        wmctrl -i -c "$QUENLO_WIN"
        expect_clean_exit
    else
        kill -TERM "$QUENLO_PID"
        wait "$QUENLO_PID" 2>/dev/null || true
    fi
}
# Frame 1 of $1 is W x H ($2 $3) and shows the window and the root; $4 is the tolerance.
check_frame1() {
    local size c
    size=$(identify -format '%W %H\n' "$1" | head -n 1)
    [ "$size" = "$2 $3" ] || fail "$1: frames are $size, not $2 $3"
    c=$(frame1_at "$1" 850 500)
    near "$c" "$BLOCK" "$4" || fail "$1: frame 1 shows $c where the window of $BLOCK is"
    c=$(frame1_at "$1" 100 900)
    near "$c" "$ROOT" "$4" || fail "$1: frame 1 shows $c where the root of $ROOT is"
}

# --- depths: 16 (5-6-5), 24, 30 (10-10-10); the start-up canvas shows the screen too
for case in "16 8" "24 0" "30 1"; do
    read -r depth tol <<<"$case"
    XVFB_SCREENS="-screen 0 1280x1024x$depth" start_x openbox
    paint_screen
    start_quenlo
    read -r cx cy < <(client_origin "$QUENLO_WIN")
    c=$(pixel_at $((cx + 20)) $((cy + 20)))
    near "$c" "$ROOT" "$tol" || fail "depth $depth: the start-up canvas shows $c, not $ROOT"
    wmctrl -i -c "$QUENLO_WIN"
    expect_clean_exit
    record_to "$E2E_TMP/depth$depth.gif" close
    check_frame1 "$E2E_TMP/depth$depth.gif" 1280 1024 "$tol"
    pass "depth $depth: the canvas and frame 1 show the screen's colours"
    stop_x
done

# --- over TCP: plain GetImage
XVFB_SCREENS="-screen 0 1280x1024x24" XVFB_LISTEN="-listen tcp -ac" start_x openbox
paint_screen
DISPLAY=127.0.0.1$DISPLAY record_to "$E2E_TMP/tcp.gif" close
check_frame1 "$E2E_TMP/tcp.gif" 1280 1024 0
pass "a TCP display records the screen"
stop_x

# --- through a relay that passes no file descriptors (socat; ssh Unix-socket forwarding):
# the window paints, and the frames come by shared memory that needs none
XVFB_SCREENS="-screen 0 1280x1024x24" start_x openbox
paint_screen
relay=$((600 + RANDOM % 300))
while [ -e "/tmp/.X11-unix/X$relay" ] || [ -e "/tmp/.X$relay-lock" ]; do relay=$((relay + 1)); done
socat "UNIX-LISTEN:/tmp/.X11-unix/X$relay,fork" "UNIX-CONNECT:/tmp/.X11-unix/X${DISPLAY#:}" &
E2E_PIDS+=($!)
wait_until test -S "/tmp/.X11-unix/X$relay" || fail "socat did not listen"
DISPLAY=:$relay start_quenlo
read -r cx cy < <(client_origin "$QUENLO_WIN")
c=$(pixel_at $((cx + 20)) $((cy + 20)))
near "$c" "$ROOT" 0 || fail "relay: the window shows $c, not the screen's $ROOT"
grep -q 'passes no file descriptors' "$E2E_TMP/quenlo.err" || fail "relay: $(cat "$E2E_TMP/quenlo.err")"
[ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/relay.png"
wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
DISPLAY=:$relay record_to "$E2E_TMP/relay.gif" close
check_frame1 "$E2E_TMP/relay.gif" 1280 1024 0
pass "through a relay that passes no descriptors the window paints and records the screen"
stop_x
rm -f "/tmp/.X11-unix/X$relay"

# --- the server in another IPC namespace, where another program holds SysV segments
# under the ids our segments get: they stay untouched, and the frames are right.
XVFB_SCREENS="-screen 0 1280x1024x24" XVFB_PREFIX="$E2E_BUILD/shm_holder 32 5242880 --" start_x openbox
holder=${E2E_PIDS[0]}
paint_screen
QUENLO_BIN=unshare record_to "$E2E_TMP/ipc.gif" close --ipc "$bin"
check_frame1 "$E2E_TMP/ipc.gif" 1280 1024 0
kill -TERM "$holder"
wait "$holder" 2>/dev/null || true
grep -qx untouched "$E2E_TMP/xvfb.log" || fail "the other program's segments: $(cat "$E2E_TMP/xvfb.log")"
pass "a server in another IPC namespace: the other program's segments stay untouched"
stop_x

# --- screen 1 of two: recorded at its own size, the window on it
XVFB_SCREENS="-screen 0 1920x1080x24 -screen 1 1280x1024x24" start_x
DISPLAY=${DISPLAY}.0 xsetroot -solid '#00FF00'
export DISPLAY=${DISPLAY}.1
paint_screen 1
xdotool mousemove --screen 1 640 20
start_quenlo
on=$(xwininfo -tree -id "$QUENLO_WIN" | sed -n 's/.*Root window id: \(0x[0-9a-f]*\).*/\1/p')
root1=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
[ -n "$on" ] && [ "$on" = "$root1" ] || fail "the window is under root $on, not screen 1's $root1"
kill -TERM "$QUENLO_PID"
wait "$QUENLO_PID" 2>/dev/null || true
# The pointer on screen 0, above where screen 1 shows the coloured window: not drawn there.
xdotool mousemove --screen 0 850 500
record_to "$E2E_TMP/screen1.gif" kill
check_frame1 "$E2E_TMP/screen1.gif" 1280 1024 0
pass "DISPLAY=:N.1 records screen 1, without the pointer that is on screen 0"
stop_x

# --- no RandR monitor (an output switched off): a box still comes up where the screen is
XVFB_SCREENS="-screen 0 1280x1024x24" start_x openbox
xrandr --output screen --off 2>/dev/null || true  # it then fails to resize the screen to 0x0
[ "$(xrandr --listmonitors | head -n 1)" = "Monitors: 0" ] || fail "a monitor is left: $(xrandr --listmonitors)"
start_quenlo
xdotool key --delay 50 F2 F3
answer_dialog "$E2E_TMP/nothing.gif" >/dev/null
expect_message no-monitor
[ ! -e "$E2E_TMP/nothing.gif" ] || fail "an empty recording was written"
pass "with no RandR monitor the warning of a save is shown"
stop_x

# --- an untrusted connection, as plain ssh -X gives: no picture and no key grabs, told at
# once in a box with what to do; the start button then starts nothing
start_x_untrusted openbox
XAUTHORITY=$E2E_TMP/untrusted.auth "$bin" >/dev/null 2>"$E2E_TMP/quenlo.err" &
QUENLO_PID=$!
E2E_PIDS+=("$QUENLO_PID")
QUENLO_WIN=$(wait_window "Quenlo1.1" 10) || fail "untrusted: the main window did not appear"
box=$(wait_other_window 5) || fail "untrusted: no box at start"
grep -q 'refuses key grabs' "$E2E_TMP/quenlo.err" || fail "untrusted: $(cat "$E2E_TMP/quenlo.err")"
! grep -q 'already taken' "$E2E_TMP/quenlo.err" || fail "untrusted: keys said to be taken"
[ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/untrusted.png"
focus_window "$box"
xdotool key Return
E2E_WAIT=5 wait_until sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN)\" ]" ||
    fail "untrusted: the box did not close"
click_at "$QUENLO_WIN" 48 192
wait_other_window 5 >/dev/null || fail "untrusted: the start button warned of nothing"
[ "$(window_title "$QUENLO_WIN")" = "Quenlo1.1" ] || fail "untrusted: recording started: $(window_title "$QUENLO_WIN")"
pass "an untrusted connection is told at once and records nothing"
stop_x
unset XAUTHORITY

# --- 8-bit PseudoColor: one line, a failing status, no window
XVFB_SCREENS="-screen 0 1280x1024x8" start_x
set +e
timeout 20 "$bin" >/dev/null 2>"$E2E_TMP/depth8.err"
status=$?
set -e
[ "$status" -ne 0 ] && [ "$status" -lt 124 ] || fail "depth 8: exit status $status"
[ "$(wc -l <"$E2E_TMP/depth8.err")" -eq 1 ] || fail "depth 8: $(cat "$E2E_TMP/depth8.err")"
grep -q 'PseudoColor' "$E2E_TMP/depth8.err" || fail "depth 8: $(cat "$E2E_TMP/depth8.err")"
pass "an 8-bit PseudoColor display: $(cat "$E2E_TMP/depth8.err")"
