#!/usr/bin/env bash
# The X11 hotkey service on a private X server (Xvfb + openbox), driven by xdotool the way a
# user presses keys. Usage: x11_hotkeys_test.sh PATH/TO/hotkey_probe (ctest runs it)
# Every check that a key must NOT fire is followed by a key that must fire: X delivers in
# order, so once the later delivery is seen, any wrong earlier one would have been seen too.
set -euo pipefail

probe=$(realpath "$1")
work=$(mktemp -d /tmp/quenlo-hotkeys.XXXXXX)
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "ok - $1"; }
fail() {
    echo "FAIL - $1" >&2
    failures=$((failures + 1))
}
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

# Polls for up to 10 s until COMMAND succeeds (COMMAND is re-run, its arguments are not
# re-expanded).
wait_until() {
    local i
    for ((i = 0; i < 100; i++)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

# --- a private display: the first free number from :90 up
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
display=
for n in $(seq 90 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pid=$!
    # The lock file names the server that got the number: ours, not one started meanwhile.
    if DISPLAY=":$n" wait_until xdpyinfo && [ "$(tr -d ' \n' <"/tmp/.X$n-lock")" = "$pid" ]; then
        pids+=("$pid")
        display=":$n"
        break
    fi
    kill "$pid" 2>/dev/null || true  # lost a race for this number; try the next
    wait "$pid" 2>/dev/null || true
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
export DISPLAY=$display

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_until xprop -root _NET_SUPPORTING_WM_CHECK || { echo "openbox did not start" >&2; exit 1; }
xterm -T quenlo-hk-term >/dev/null 2>&1 &
pids+=($!)
wait_until xdotool search --name quenlo-hk-term || { echo "xterm did not start" >&2; exit 1; }
term=$(xdotool search --name quenlo-hk-term | sed -n 1p)

# start_probe NAME [ARGS]: runs the probe with its output in $work/NAME.out and .err.
start_probe() {
    local name=$1
    shift
    "$probe" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    eval "${name}_pid=$!"
    wait_until grep -qx ready "$work/$name.out" || { echo "$name did not start" >&2; exit 1; }
}
deliveries() { grep '^deliver ' "$work/$1.out" | cut -d' ' -f2- | paste -sd' ' || true; }
count() { grep -c '^deliver ' "$work/$1.out" || true; }
at_least() { [ "$(count "$1")" -ge "$2" ]; }  # for wait_until, which re-runs it
# Deliveries of NAME after the first SKIP ones, once there are SKIP+WANT of them.
new_deliveries() {
    local name=$1 skip=$2 want=$3
    wait_until at_least "$name" $((skip + want)) || true
    sleep 0.2  # lets any surplus delivery arrive, so that it is seen as a fault
    grep '^deliver ' "$work/$name.out" | tail -n +$((skip + 1)) | cut -d' ' -f2- |
        paste -sd' ' || true
}
focus() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"; }
lock_on() { xset q | grep "$1: *on" >/dev/null; }  # no -q: an early exit would SIGPIPE xset

# --- one program holding all three keys
start_probe main
read -r _ start stop pause < <(grep '^registered ' "$work/main.out")
if [ "$start" -ne 0 ] && [ "$stop" -ne 0 ] && [ "$pause" -ne 0 ] && [ "$start" != "$stop" ] &&
    [ "$stop" != "$pause" ] && [ "$start" != "$pause" ]; then
    pass "three distinct non-zero ids ($start $stop $pause)"
else
    fail "ids are not distinct and non-zero: $start $stop $pause"
fi
check "no complaint on stderr when every key is free" "" "$(cat "$work/main.err")"
probe_window=$(xdotool search --name '^hotkey-probe$' | sed -n 1p)

focus "$term"
xdotool key F2 F3 F4
check "F2, F3, F4 fire while another program has the focus, label and second as given" \
    "start label-ok stop label-ok pause label-ok" "$(new_deliveries main 0 3)"

n=$(count main)
xdotool key shift+F2 ctrl+F2 ctrl+shift+F4 super+F3 Left Right End F1 F5 F3
check "modified F-keys and other keys do not fire" "stop label-ok" "$(new_deliveries main "$n" 1)"

n=$(count main)
xdotool key Num_Lock
wait_until lock_on "Num Lock" || fail "NumLock did not turn on"
xdotool key F2 shift+F2
xdotool key Caps_Lock
wait_until lock_on "Caps Lock" || fail "CapsLock did not turn on"
xdotool key F3 ctrl+F3 F4
xdotool key Caps_Lock Num_Lock
check "NumLock and CapsLock on still fire; with Shift or Ctrl still not" \
    "start label-ok stop label-ok pause label-ok" "$(new_deliveries main "$n" 3)"

n=$(count main)
xdotool keydown F2
sleep 1.5  # well past the server's auto-repeat delay, so repeats are sent
xdotool keyup F2
xdotool key F3
check "a held key fires once" "start label-ok stop label-ok" "$(new_deliveries main "$n" 2)"

n=$(count main)
focus "$probe_window"
xdotool key F2 Left
wait_until grep -q '^widget-key ' "$work/main.out" || true
check "with the probe focused F2 fires" "start label-ok" "$(new_deliveries main "$n" 1)"
# Qt key codes: Left 0x01000012, F2 0x01000031.
check "the grabbed key does not reach the focused widget; other keys do" "widget-key 16777234" \
    "$(grep '^widget-key ' "$work/main.out" | paste -sd' ')"

n=$(count main)
xdotool windowminimize --sync "$probe_window"
focus "$term"
xdotool key F4
check "fires while the window is minimised" "pause label-ok" "$(new_deliveries main "$n" 1)"

# F2 moves to the keycode of F12 and back: the grabs must follow the keysym.
# awk reads to the end: an early exit would kill xmodmap with SIGPIPE, failing the pipe.
keycode_of() { xmodmap -pke | awk -v sym="$1" '$4 == sym && !found { print $2; found = 1 }'; }
f2_code=$(keycode_of F2)
f12_code=$(keycode_of F12)
# remap EXPRESSION...: changes the map, then presses F3 (not moved) and waits for it: the map
# notification reaches the probe before that press, so by then the probe has re-grabbed.
remap() {
    local before
    before=$(count main)
    xmodmap "$@"
    xdotool key F3
    wait_until at_least main $((before + 1)) || fail "F3 lost after xmodmap $*"
}
n=$(count main)
remap -e "keycode $f2_code = F12" -e "keycode $f12_code = F2"
xdotool key F12 F3 F2
remap -e "keycode $f2_code = F2" -e "keycode $f12_code = F12"
xdotool key F2
check "after keyboard map changes the keys follow their keysyms, not the old keycodes" \
    "stop label-ok stop label-ok start label-ok stop label-ok start label-ok" \
    "$(new_deliveries main "$n" 5)"

if kill -0 "$main_pid" 2>/dev/null; then pass "the probe is still running"; else fail "probe died"; fi
kill "$main_pid"
if wait "$main_pid"; then pass "the probe exits cleanly"; else fail "probe exit status $?"; fi

# --- another program holds F4 first
start_probe rival --f4
check "the rival holds F4" "registered 0 0 1" "$(grep '^registered ' "$work/rival.out")"
start_probe second
read -r _ start stop pause < <(grep '^registered ' "$work/second.out")
if [ "$start" -ne 0 ] && [ "$stop" -ne 0 ] && [ "$pause" -eq 0 ]; then
    pass "F2 and F3 register, F4 gives id 0"
else
    fail "ids with F4 taken: $start $stop $pause"
fi
check "one line on stderr names the taken key" \
    "quenlo: F4 is already taken by another program; that hotkey is off" \
    "$(cat "$work/second.err")"
focus "$term"
xdotool key F4 F2 F3
check "F2 and F3 still work" "start label-ok stop label-ok" "$(new_deliveries second 0 2)"
check "F4 stays with the program that held it first" "pause label-ok" \
    "$(new_deliveries rival 0 1)"

# --- no X11 at all: every key is off, one line each, and nothing crashes
if QT_QPA_PLATFORM=offscreen "$probe" --once >"$work/offscreen.out" 2>"$work/offscreen.err"; then
    pass "without X11 the program runs on"
else
    fail "without X11 the probe exited with $?"
fi
check "without X11 every registration gives 0" "registered 0 0 0" \
    "$(grep '^registered ' "$work/offscreen.out")"
check "without X11 each key is named once on stderr" "F2 F3 F4" \
    "$(sed -n 's/^quenlo: global hotkeys need an X11 session; \(F[0-9]*\) is off$/\1/p' \
        "$work/offscreen.err" | paste -sd' ')"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed; logs were in $work" >&2
    exit 1
fi
echo "all hotkey checks passed"
