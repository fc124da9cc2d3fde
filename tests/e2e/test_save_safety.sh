#!/usr/bin/env bash
# Saving in a hostile world, as a user meets it: another user's links planted in a shared
# folder, FIFOs and devices at the target, another X client's forged events, no threads left,
# the session ending (SIGTERM, SIGHUP, a second signal) while a save is writing, F2 then, and
# the X server going away.
source "$(dirname "$0")/lib.sh" "${1:-build}"
umask 022
START="48 192"; STOP="142 192"; SAVE="378 192"
out=$E2E_TMP/out
mkdir -p "$out"
gif_frames() { identify -format '%T\n' "$1" 2>/dev/null | wc -l; }
restore() { xdotool windowactivate --sync "$QUENLO_WIN" 2>/dev/null || xdotool windowmap "$QUENLO_WIN"; sleep 0.3; }

# Starts the recorder with every fsync held up $1 s, so a save stays "writing" that long.
cc -shared -fPIC -O2 -o "$E2E_TMP/slow_fsync.so" "$(dirname "$0")/slow_fsync.c" -ldl ||
    fail "cannot build the fsync delay"
start_slow_quenlo() {
    LD_PRELOAD=$E2E_TMP/slow_fsync.so QUENLO_TEST_FSYNC_DELAY_MS=$(($1 * 1000)) \
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 start_quenlo
}

# Records about $1 s with the buttons, stops, and answers the dialog with path $2.
record_and_save() {
    click_at "$QUENLO_WIN" $START
    sleep "$1"
    restore
    click_at "$QUENLO_WIN" $STOP
    answer_dialog "$2" >/dev/null
}

# Waits up to $2 s for process $1 (our child) to end; its exit status lands in STATUS.
wait_exit() {
    E2E_WAIT=$2 wait_until sh -c "! kill -0 $1 2>/dev/null" || fail "the program did not end"
    STATUS=0
    wait "$1" || STATUS=$?
}

no_sanitizer_report() {
    ! grep -E 'Sanitizer|runtime error' "$E2E_TMP/quenlo.err" >&2 || fail "sanitizer report"
}

start_x openbox

# --- as an adversary on the same machine and desktop would try it: another X client forges
# the window's destruction; another user plants links, in a shared folder, to our files and
# folders; a FIFO and a device stand where the GIF should go. Nothing ends the recording,
# nothing is written through, each refused save warns (a box with the warning's icon, which the
# success message, now two lines with the file's size, lacks)
# and keeps the frames for the next.
cc -O2 -o "$E2E_TMP/x_sender" "$(dirname "$0")/x_sender.c" -lxcb || fail "cannot build the X sender"
# The pixels of the warning icon's yellow in window $1 (none in the success message's icon).
warning_icon() {
    import -window "$1" png:- 2>/dev/null | convert-im6.q16 png:- -fuzz 10% -fill black +opaque '#FFFF00' \
        -fill white -opaque '#FFFF00' -format '%[fx:round(mean*w*h)]' info:
}
# Answers the dialog about to open with $1, says yes to replacing it, and prints how much of
# the warning icon the message that follows shows, once it is closed.
save_over() {
    answer_dialog "$1" >/dev/null
    local ask m h
    ask=$(wait_other_window 10) || fail "no replace question for $1"
    focus_window "$ask"
    xdotool key y
    sleep 1
    m=$(wait_other_window 10) || fail "no message for $1"
    sleep 0.5
    h=$(warning_icon "$m")
    [ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/refused-$(basename "$1").png"
    focus_window "$m"
    xdotool key Return
    E2E_WAIT=5 wait_until sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN)\" ]" ||
        fail "the message did not close ($1)"
    echo "$h"
}
if [ "$(id -u)" -eq 0 ] && runuser -u nobody -- true 2>/dev/null; then
    chmod o+x "$E2E_TMP"
    shared=$E2E_TMP/shared
    mkdir -m 1777 "$shared"
    mkdir "$HOME/pics"
    echo "my picture" >"$HOME/pics/p.gif"
    echo "my secret" >"$HOME/victim.txt"
    runuser -u nobody -- ln -s "$HOME/victim.txt" "$shared/rec.gif"
    runuser -u nobody -- ln -s "$HOME/pics" "$shared/planteddir"
    # Folders of the other user's: a sticky one open to all, and one open to all, not sticky.
    theirs=$E2E_TMP/theirs
    open=$E2E_TMP/open
    install -d -o nobody -m 1777 "$theirs"
    install -d -o nobody -m 0777 "$open"
    runuser -u nobody -- ln -s "$HOME/victim.txt" "$theirs/rec.gif"
    runuser -u nobody -- ln -s "$HOME/victim.txt" "$open/rec.gif"
    runuser -u nobody -- ln -s "$HOME/pics" "$open/dir"
    listed() { ls -lA "$shared" "$theirs" "$open" "$HOME/pics"; }
    listing=$(listed)
    mkfifo "$out/fifo.gif"
    mknod "$E2E_TMP/null" c 1 3  # our own null device: a faulty save must not get /dev/null
    ln -s "$E2E_TMP/null" "$out/dev.gif"
    start_quenlo
    xdotool key F2
    sleep 1
    "$E2E_TMP/x_sender" destroy "$QUENLO_WIN" >/dev/null || fail "the X sender failed"
    "$E2E_TMP/x_sender" unmap "$QUENLO_WIN" >/dev/null
    "$E2E_TMP/x_sender" flood synthetic "$QUENLO_WIN" 0.2 >/dev/null
    sleep 2
    kill -0 "$QUENLO_PID" 2>/dev/null || fail "a forged DestroyNotify ended the program: $(cat "$E2E_TMP/quenlo.err")"
    [ "$(window_title "$QUENLO_WIN")" = "Quenlo1.1（录制中...）" ] || fail "forged events changed the state: $(window_title "$QUENLO_WIN")"
    xdotool key F3
    answer_dialog "$out/first.gif" >/dev/null
    m=$(wait_other_window 10) || fail "no message after the first save"
    sleep 0.5
    saved=$(warning_icon "$m")
    [ "$saved" -eq 0 ] || fail "the success message shows the warning icon ($saved px)"
    focus_window "$m"
    xdotool key Return
    frames=$(gif_frames "$out/first.gif")
    [ "$frames" -ge 5 ] || fail "the recording lost frames to forged events: $frames"
    pass "forged DestroyNotify, UnmapNotify and a flood of synthetic events from another client change nothing ($frames frames)"
    sleep 0.5
    for c in "$shared/planteddir/p.gif|another user's folder link in a sticky folder" \
        "$shared/rec.gif|another user's link in a sticky folder" \
        "$theirs/rec.gif|another user's link in a sticky folder of theirs" \
        "$open/rec.gif|another user's link in a folder open to all, not sticky" \
        "$open/dir/p.gif|another user's folder link in a folder open to all, not sticky" \
        "$out/fifo.gif|a FIFO" "$out/dev.gif|our own link to a device"; do
        target=${c%%|*}
        click_at "$QUENLO_WIN" $SAVE
        h=$(save_over "$target")
        [ "$h" -gt 100 ] || fail "${c#*|}: a message without the warning icon ($h px of it)"
        [ "$(cat "$HOME/victim.txt")" = "my secret" ] && [ "$(cat "$HOME/pics/p.gif")" = "my picture" ] ||
            fail "${c#*|}: written through"
        [ "$(listed)" = "$listing" ] || fail "${c#*|}: files appeared or changed: $(listed)"
        [ -p "$out/fifo.gif" ] && [ -c "$E2E_TMP/null" ] && [ -L "$out/dev.gif" ] || fail "${c#*|}: the node was replaced"
        pass "${c#*|}: refused with a warning, left as it was"
    done
    # The frames are still there for a save elsewhere.
    click_at "$QUENLO_WIN" $SAVE
    save_as "$out/after-refusals.gif"
    [ "$(gif_frames "$out/after-refusals.gif")" -eq "$frames" ] || fail "the frames were not kept"
    rm -f "$out/fifo.gif" "$out/dev.gif" "$out/first.gif" "$out/after-refusals.gif"
    pass "after seven refused saves the frames save elsewhere"
    kill -TERM "$QUENLO_PID"
    wait_exit "$QUENLO_PID" 10
    [ "$STATUS" = 0 ] || fail "SIGTERM with nothing open did not exit 0"
    no_sanitizer_report
else
    echo "skip: the adversary cases need root and the user nobody"
fi

# --- no thread to be had: the save warns, nothing aborts, and a later save works
cg=
if [ "$(id -u)" -eq 0 ] && [ -w /sys/fs/cgroup/pids ]; then
    cg=$(mktemp -d /sys/fs/cgroup/pids/quenlo-e2e.XXXXXX 2>/dev/null || true)
fi
if [ -n "$cg" ] && [ -e "$cg/pids.max" ]; then
    # A limit set before the start: one line that says so, status 1, rather than an abort
    # or a program that hangs on threads Qt could not start.
    for max in 1 4; do
        status=0
        # (A leak check needs a thread of its own, which the limit refuses.)
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
            sh -c 'echo $$ >"$1/cgroup.procs" && echo "$2" >"$1/pids.max" && exec "$3"' sh "$cg" "$max" \
            "${QUENLO_BIN:-$E2E_BUILD/quenlo}" >/dev/null 2>"$E2E_TMP/limited.err" || status=$?
        grep -v 'QStandardPaths' "$E2E_TMP/limited.err" >"$E2E_TMP/limited.lines" || true
        [ "$status" -eq 1 ] && [ "$(wc -l <"$E2E_TMP/limited.lines")" -eq 1 ] &&
            grep -q '^quenlo: cannot start the threads it needs' "$E2E_TMP/limited.lines" ||
            fail "a limit of $max threads before the start: status $status, $(cat "$E2E_TMP/limited.err")"
        echo max >"$cg/pids.max"
    done
    pass "a thread limit before the start: one clear line, status 1"
    start_quenlo
    click_at "$QUENLO_WIN" $START
    sleep 2
    restore
    echo "$QUENLO_PID" >"$cg/cgroup.procs"
    cat "$cg/pids.current" >"$cg/pids.max"  # not one thread more
    click_at "$QUENLO_WIN" $STOP
    m=$(wait_other_window 10) || fail "no warning when no thread could start"
    sleep 0.5
    [ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/no-thread.png"
    kill -0 "$QUENLO_PID" || fail "the program ended"
    focus_window "$m"
    xdotool key Return
    echo max >"$cg/pids.max"
    click_at "$QUENLO_WIN" $SAVE
    save_as "$out/after-threads.gif"
    [ "$(gif_frames "$out/after-threads.gif")" -ge 3 ] || fail "the frames were not kept"
    pass "with no thread to be had the save warns; the frames are kept and saved later"
    echo "$QUENLO_PID" >/sys/fs/cgroup/pids/cgroup.procs
    rmdir "$cg"
    kill -TERM "$QUENLO_PID"
    wait_exit "$QUENLO_PID" 10
    [ "$STATUS" = 0 ] || fail "did not exit 0"
    no_sanitizer_report
else
    [ -n "$cg" ] && rmdir "$cg"
    echo "skip: refusing threads needs a writable pids cgroup"
fi

# --- a limit on address space (ulimit -v, prlimit --as): under 300 MB a recording stops,
# saves and saves again; a limit too low for a recording is told in one line at the start,
# not met half-way (a crash, a dead window, an F3 that shows nothing).
bin=${QUENLO_BIN:-$E2E_BUILD/quenlo}
# grep reads all of nm's output: with -q it may leave early, and pipefail takes nm's SIGPIPE for "no"
if nm -D "$bin" 2>/dev/null | grep __asan_init >/dev/null; then
    echo "skip: AddressSanitizer's shadow memory alone is far beyond any such limit"
else
    # (prlimit 2.38 crashes on a size with a suffix: bytes.)
    limited() {
        printf '#!/bin/sh\nexec prlimit --as=%s "%s" "$@"\n' $(($1 << 20)) "$bin" >"$E2E_TMP/limited"
        chmod +x "$E2E_TMP/limited"
    }
    limited 300
    QUENLO_BIN=$E2E_TMP/limited start_quenlo
    xdotool key F2
    sleep 3
    xdotool key F3
    save_as "$out/limited.gif"
    frames=$(gif_frames "$out/limited.gif")
    [ "$frames" -ge 5 ] || fail "under 300 MB of address space the GIF has $frames frames"
    click_at "$QUENLO_WIN" $SAVE
    save_as "$out/limited-again.gif"
    [ "$(gif_frames "$out/limited-again.gif")" -eq "$frames" ] || fail "the second save under 300 MB differs"
    grep -v 'QStandardPaths' "$E2E_TMP/quenlo.err" | grep . && fail "warnings under 300 MB of address space"
    kill -TERM "$QUENLO_PID"
    wait_exit "$QUENLO_PID" 10
    [ "$STATUS" = 0 ] || fail "under 300 MB of address space: exit status $STATUS"
    rm -f "$out/limited.gif" "$out/limited-again.gif"
    pass "under 300 MB of address space F3 opens the dialog and the recording saves, twice ($frames frames)"
    # Too low for Qt: one line, nothing shown; too low for a recording of this screen: that
    # line and a box that says so, then the program ends. Which one depends on the machine.
    limited 200
    "$E2E_TMP/limited" >/dev/null 2>"$E2E_TMP/limited.err" &
    pid=$!
    E2E_WAIT=15 wait_until sh -c "! kill -0 $pid 2>/dev/null || xdotool search --onlyvisible --pid $pid >/dev/null 2>&1" ||
        fail "under 200 MB of address space: neither an end nor a window"
    told=line
    if box=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [ -n "$box" ]; then
        told=box
        [ "$(window_title "$box")" != "Quenlo1.1" ] || fail "under 200 MB of address space the main window came up"
        sleep 0.5
        [ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/address-space.png"
        focus_window "$box"
        xdotool key Return
    fi
    wait_exit "$pid" 10
    grep -v 'QStandardPaths' "$E2E_TMP/limited.err" >"$E2E_TMP/limited.lines" || true
    [ "$STATUS" -eq 1 ] && [ "$(wc -l <"$E2E_TMP/limited.lines")" -eq 1 ] &&
        grep -Eq '^quenlo: (the address-space limit \(ulimit -v\) of 200 MB is too low|cannot start the threads it needs: .*address-space limit)' "$E2E_TMP/limited.lines" ||
        fail "under 200 MB of address space: status $STATUS, $(cat "$E2E_TMP/limited.err")"
    pass "under 200 MB of address space: told at the start ($told), status 1"
fi

# --- SIGHUP with the save dialog open: the dialog is cancelled, exit 0, nothing written
start_quenlo
click_at "$QUENLO_WIN" $SAVE
wait_other_window 10 >/dev/null || fail "no dialog"
kill -HUP "$QUENLO_PID"
wait_exit "$QUENLO_PID" 10
    [ "$STATUS" = 0 ] || fail "SIGHUP with a dialog open did not exit 0"
no_sanitizer_report
pass "SIGHUP with the dialog open ends the program with status 0"

# --- SIGTERM while a save is writing: the save finishes, then exit 0
start_slow_quenlo 3
record_and_save 2 "$out/term.gif"
sleep 1
[ ! -e "$out/term.gif" ] || fail "the save was not slowed down"
kill -TERM "$QUENLO_PID"
sleep 1
kill -0 "$QUENLO_PID" 2>/dev/null || fail "the program ended before its save was written"
wait_exit "$QUENLO_PID" 15
[ "$STATUS" = 0 ] || fail "SIGTERM during a save did not exit 0: $(cat "$E2E_TMP/quenlo.err")"
no_sanitizer_report
frames=$(gif_frames "$out/term.gif")
[ "$frames" -ge 3 ] || fail "term.gif has $frames frames"
pass "SIGTERM during a save: the file is complete ($frames frames), exit 0"

# --- F2 while a save is writing: the next recording starts at once, not when the save ends
# (nothing on the UI thread syncs a file: Qt's dialog settings once did, behind the save)
start_slow_quenlo 2
record_and_save 1 "$out/busy.gif"
t0=$(date +%s.%N)
xdotool key F2
E2E_WAIT=3 wait_until sh -c "[ \"\$(xdotool getwindowname $QUENLO_WIN)\" = 'Quenlo1.1（录制中...）' ]" ||
    fail "F2 during a save did not start: $(xdotool getwindowname "$QUENLO_WIN")"
t1=$(date +%s.%N)
[ ! -e "$out/busy.gif" ] || fail "the save ended before the recording started"
awk -v a="$t0" -v b="$t1" 'BEGIN {exit !(b - a < 1)}' || fail "F2 during a save started after $(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}') s"
E2E_WAIT=10 wait_until test -e "$out/busy.gif" || fail "the save during the recording did not end"
[ "$(gif_frames "$out/busy.gif")" -ge 2 ] || fail "busy.gif is not complete"
kill -TERM "$QUENLO_PID"
wait_exit "$QUENLO_PID" 15
[ "$STATUS" = 0 ] || fail "SIGTERM while recording did not exit 0: $(cat "$E2E_TMP/quenlo.err")"
no_sanitizer_report
pass "F2 while a save is writing starts the next recording at once"

# --- a second signal ends at once, and the half-done save leaves nothing behind
start_slow_quenlo 20
record_and_save 1 "$out/twice.gif"
sleep 1
kill -TERM "$QUENLO_PID"
sleep 0.5
kill -INT "$QUENLO_PID"
wait_exit "$QUENLO_PID" 3
status=$STATUS
[ "$status" -ne 0 ] || fail "the second signal did not end the program at once"
[ -z "$(ls -A "$out" | grep -v -e '^after-threads.gif$' -e '^term.gif$' -e '^busy.gif$')" ] || fail "left behind: $(ls -A "$out")"
pass "a second signal ends the program at once (status $status), nothing left behind"

# --- the X server goes away while a save is writing: the save finishes, then the program ends
start_slow_quenlo 3
record_and_save 2 "$out/xgone.gif"
sleep 1
kill -KILL "${E2E_PIDS[0]}"  # Xvfb
wait_exit "$QUENLO_PID" 15
status=$STATUS
[ "$status" -ne 0 ] || fail "the program did not say the X connection broke"
grep -q 'X11 connection broke' "$E2E_TMP/quenlo.err" || fail "no message: $(cat "$E2E_TMP/quenlo.err")"
no_sanitizer_report
[ "$(gif_frames "$out/xgone.gif")" -ge 3 ] || fail "xgone.gif is not complete"
pass "the X server gone during a save: the file is complete, then the program ends ($status)"
