# Shared helpers of the end-to-end tests: a private Xvfb with a window manager,
# the real recorder, and ways to look at the screen. Source it from a test.
set -euo pipefail

E2E_BUILD=$(cd "${1:-build}" && pwd)
E2E_TMP=$(mktemp -d /tmp/quenlo-e2e.XXXXXX)
E2E_PIDS=()
export XDG_RUNTIME_DIR=$E2E_TMP/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_CACHE_HOME=$E2E_TMP/cache
export HOME=$E2E_TMP/home
mkdir -p "$HOME" "$XDG_CACHE_HOME"
export QT_QPA_PLATFORMTHEME=  # Qt's own widget dialogs, which xdotool can drive
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
unset DBUS_SESSION_BUS_ADDRESS  # each test has a bus of its own (start_x)

e2e_cleanup() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${E2E_PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ] && [ -n "${E2E_KEEP:-}" ]; then
        import -window root "$E2E_KEEP/failure-$(date +%s).png" 2>/dev/null || true
    fi
    exit 1
}
pass() { echo "ok: $*"; }

# Starts Xvfb at 1920x1080x24 on a display the server picks itself (no race with
# other servers on the machine), with the window manager $1: openbox, xfwm4, metacity,
# or none (also when $1 is empty).
# XVFB_SCREENS replaces the screens, XVFB_LISTEN the "-nolisten tcp", and XVFB_PREFIX
# runs before Xvfb's command line (word-split, all three).
# Then a private session bus, as a desktop has, that may start what E2E_BUS_SERVICES (a
# folder) lists; the window manager uses it too.
start_x() {
    exec {fd}<> <(:)
    # shellcheck disable=SC2086
    ${XVFB_PREFIX:-} Xvfb -displayfd "$fd" ${XVFB_SCREENS:--screen 0 1920x1080x24} \
        ${XVFB_LISTEN:--nolisten tcp} -noreset >"$E2E_TMP/xvfb.log" 2>&1 &
    E2E_PIDS+=($!)
    local n=
    read -r -t 10 n <&"$fd" || true
    exec {fd}<&-
    [ -n "$n" ] || fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
    export DISPLAY=":$n"
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
    start_session_bus "${E2E_BUS_SERVICES:-}"
    local wm=${1:-none}
    case $wm in
        none) return 0 ;;
        openbox) openbox --sm-disable >"$E2E_TMP/wm.log" 2>&1 & ;;
        # xfwm4's compositor stays off so grabs see what it draws.
        xfwm4) xfwm4 --compositor=off >"$E2E_TMP/wm.log" 2>&1 & ;;
        metacity) metacity --sm-disable --no-composite >"$E2E_TMP/wm.log" 2>&1 & ;;
        *) fail "unknown window manager $wm" ;;
    esac
    E2E_PIDS+=($!)
    for _ in $(seq 200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
        fail "$wm did not start: $(cat "$E2E_TMP/wm.log")"
}

# start_x at 1280x1024 with the window manager $1, on a server that checks who connects; the
# XAUTHORITY that is trusted is exported, $E2E_TMP/untrusted.auth holds an untrusted one, as
# plain ssh -X gives.
start_x_untrusted() {
    local cookie
    cookie=$(mcookie)
    echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $cookie" |
        xauth -q -f "$E2E_TMP/trusted.auth" nmerge - 2>/dev/null
    export XAUTHORITY=$E2E_TMP/trusted.auth
    XVFB_SCREENS="-screen 0 1280x1024x24" XVFB_LISTEN="-nolisten tcp -auth $XAUTHORITY" start_x "${1:-}"
    cp "$XAUTHORITY" "$E2E_TMP/untrusted.auth"
    XAUTHORITY=$E2E_TMP/untrusted.auth xauth -q generate "$DISPLAY" . untrusted timeout 600
}

# Ends this case's servers and programs before the next case starts its own.
stop_x() {
    local pid
    for pid in "${E2E_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    E2E_PIDS=()
}

# Starts the recorder; its pid lands in QUENLO_PID, its stderr in $E2E_TMP/quenlo.err.
start_quenlo() {
    "${QUENLO_BIN:-$E2E_BUILD/quenlo}" "$@" >"$E2E_TMP/quenlo.out" 2>"$E2E_TMP/quenlo.err" &
    QUENLO_PID=$!
    E2E_PIDS+=("$QUENLO_PID")
    QUENLO_WIN=$(wait_window "Quenlo1.1" 10) || fail "the main window did not appear"
}

# Prints the id of the first visible window whose name matches $1, waiting up to $2 s.
wait_window() {
    local id
    for _ in $(seq $((${2:-10} * 20))); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.05
    done
    return 1
}

# Waits until the command "$@" succeeds, up to E2E_WAIT seconds (default 10).
wait_until() {
    for _ in $(seq $((${E2E_WAIT:-10} * 20))); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# The client area's absolute position: "X Y".
client_origin() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'
}

# The screen's colour at (x, y) as RRGGBB.
pixel_at() {
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | head -n 1 | tr a-f A-F
}

window_title() { xdotool getwindowname "$1" 2>/dev/null; }

# Prints the id of the first window of process $1 whose name matches $2, waiting up to
# $3 s; `all` as $4 counts hidden and iconified windows too. Windows that vanish while
# xdotool looks are retried, not fatal.
wait_window_of() {
    local id visible=--onlyvisible
    [ "${4:-}" = all ] && visible=
    for _ in $(seq $((${3:-10} * 20))); do
        id=$(xdotool search --all $visible --pid "$1" --name "$2" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.05
    done
    return 1
}

# Clicks the client-area point (x, y) of window $1.
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Prints the ids of the recorder's visible windows other than the main one.
other_windows() {
    xdotool search --onlyvisible --pid "$QUENLO_PID" 2>/dev/null | grep -vx "$QUENLO_WIN" || true
}

# Waits until the recorder shows a window besides the main one; prints its id.
wait_other_window() {
    local id
    for _ in $(seq $((${1:-10} * 20))); do
        id=$(other_windows | head -n 1)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.05
    done
    return 1
}

# True while window $1 is on screen (an iconified or hidden window is not).
is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# Waits for the recorder to end; it must end with status 0 and no sanitizer report.
expect_clean_exit() {
    E2E_WAIT=${1:-15} wait_until sh -c "! kill -0 $QUENLO_PID 2>/dev/null" || fail "the program did not end"
    local status=0
    wait "$QUENLO_PID" || status=$?
    ! grep -E 'Sanitizer|runtime error' "$E2E_TMP/quenlo.err" >&2 || fail "sanitizer report"
    [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$E2E_TMP/quenlo.err")"
}

# Checks that GIF $1 shows about 500 ms per 500 ms of the two spans recorded, $2 to $3 and
# $4 to $5 (date +%s.%N), in frames of 50 cs or (a late tick's) multiples of it. Sets FRAMES.
expect_span_frames() {
    local expected periods
    FRAMES=$(identify -format '%T\n' "$1" | wc -l)
    periods=$(identify -format '%T\n' "$1" | awk '$1 % 50 != 0 || $1 == 0 {bad = 1} {s += $1} END {printf "%d", bad ? -99 : s / 50}')
    expected=$(awk -v a="$2" -v b="$3" -v c="$4" -v d="$5" 'BEGIN {printf "%d", (b - a + d - c) / 0.5}')
    [ "$periods" -ge $((expected - 2)) ] && [ "$periods" -le $((expected + 1)) ] ||
        fail "the GIF shows $periods periods in $FRAMES frames for about $expected periods recorded"
}

# Gives window $1 the keyboard focus, with or without a window manager.
focus_window() {
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true
}

# Answers the save dialog with path $1, typed with $2 ms between keys (default 20); prints
# the dialog's id. The dialog is moved off the main window, so the indicator stays visible.
answer_dialog() {
    local d
    d=$(wait_other_window 10) || fail "no save dialog appeared"
    xdotool windowmove --sync "$d" 700 300 2>/dev/null || true
    sleep 0.3
    focus_window "$d"
    xdotool type --delay "${2:-20}" "$1"
    xdotool key Return
    echo "$d"
}

# Cancels the save dialog that is about to open; $1 says what should have opened it.
cancel_dialog() {
    local d
    d=$(wait_other_window 10) || fail "no save dialog${1:+ $1}"
    focus_window "$d"
    xdotool key Escape
}

# Waits for the one message box of a save ($1 names it), checks it is alone, closes it.
expect_message() {
    local m
    m=$(wait_other_window 10) || fail "no message after saving ($1)"
    sleep 0.5
    [ "$(other_windows | wc -l)" -eq 1 ] || fail "more than one message after saving ($1)"
    [ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/message-$1.png"
    focus_window "$m"
    xdotool key Return
    E2E_WAIT=5 wait_until sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN)\" ]" ||
        fail "the message did not close ($1)"
}

# Saves through the dialog that is about to open, to path $1, and closes the message.
save_as() {
    answer_dialog "$1" "${2:-20}" >/dev/null
    expect_message "$(basename "$1")"
}

# Starts a private session bus and exports its address. A folder as $1 is its only
# service folder (what the bus may start on demand); the bus hands its environment, as it
# is now, to what it starts.
start_session_bus() {
    local config=$E2E_TMP/session-bus.conf services=${1:-$E2E_TMP/no-services}
    mkdir -p "$services"
    cat >"$config" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$E2E_TMP</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    exec {fd}<> <(:)
    dbus-daemon --config-file="$config" --nofork --print-address="$fd" >"$E2E_TMP/dbus.log" 2>&1 &
    E2E_PIDS+=($!)
    local address=
    read -r -t 10 address <&"$fd" || true
    exec {fd}<&-
    [ -n "$address" ] || fail "the session bus did not start: $(cat "$E2E_TMP/dbus.log")"
    export DBUS_SESSION_BUS_ADDRESS=$address
}

# The pid of the process that owns bus name $1 on the session bus, or nothing.
bus_name_pid() {
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.GetConnectionUnixProcessID "$1" 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

# Waits until bus name $1 has an owner, up to E2E_WAIT seconds.
wait_bus_name() {
    wait_until sh -c "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
        -m org.freedesktop.DBus.NameHasOwner $1 2>/dev/null | grep -q true"
}

# Waits until the recorder shows a message box (named "Quenlo1.1") and a save dialog beside the
# main window, as after a stop with a held answer ($1 says which); sets BOX and DIALOG.
expect_box_and_dialog() {
    E2E_WAIT=10 wait_until sh -c "[ \$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vxc $QUENLO_WIN) -ge 2 ]" ||
        fail "$1 and the save dialog are not both shown: $(other_windows | xargs -r -n1 xdotool getwindowname)"
    local w
    for w in $(other_windows); do
        if [ "$(xdotool getwindowname "$w")" = Quenlo1.1 ]; then BOX=$w; else DIALOG=$w; fi
    done
}
