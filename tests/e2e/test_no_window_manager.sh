#!/usr/bin/env bash
# With no window manager nothing iconifies: the window leaves the screen while
# recording and comes back on stop, unless it is the only way left to stop.
source "$(dirname "$0")/lib.sh" "${1:-build}"
start_x
convert-im6.q16 -size 1920x1080 xc:'#306090' "$E2E_TMP/bg.png"
display -window root "$E2E_TMP/bg.png" || true
out=$E2E_TMP/out
mkdir -p "$out"
START="48 192"; STOP="142 192"

start_quenlo
click_at "$QUENLO_WIN" $START
E2E_WAIT=2 wait_until sh -c "! xwininfo -id $QUENLO_WIN | grep -q IsViewable" ||
    fail "the window stayed on screen while recording"
[ "$(window_title "$QUENLO_WIN")" = "Quenlo1.1（录制中...）" ] || fail "not recording"
sleep 2.2
xdotool key F3
E2E_WAIT=3 wait_until is_viewable "$QUENLO_WIN" || fail "the window did not come back on F3"
save_as "$out/nowm.gif"
frames=$(identify -format '%T\n' "$out/nowm.gif" | wc -l)
[ "$frames" -ge 4 ] || fail "only $frames frames"
convert-im6.q16 "$out/nowm.gif" -coalesce "$E2E_TMP/f-%02d.png"
for f in "$E2E_TMP"/f-*.png; do
    c=$(convert-im6.q16 "$f" -crop 1x1+200+150 -depth 8 txt:- | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')
    [ "$c" = 306090 ] || fail "$(basename "$f") shows $c where the recorder's window is"
done
pass "without a window manager the window hides while recording ($frames frames, none shows it)"
wmctrl -i -c "$QUENLO_WIN" 2>/dev/null || xdotool key --window "$QUENLO_WIN" ctrl+q 2>/dev/null || true
kill -TERM "$QUENLO_PID" 2>/dev/null || true
wait "$QUENLO_PID" 2>/dev/null || true

# Another program holds F3: the window is then the only way to stop, so it stays.
"$E2E_BUILD/hotkey_probe" --f3 >"$E2E_TMP/rival.out" 2>&1 &
E2E_PIDS+=($!)
E2E_WAIT=10 wait_until grep -q '^ready' "$E2E_TMP/rival.out" || fail "the rival did not start"
start_quenlo
grep -q 'F3' "$E2E_TMP/quenlo.err" || fail "no line about F3 on stderr"
click_at "$QUENLO_WIN" $START
sleep 1
is_viewable "$QUENLO_WIN" || fail "the window went away although nothing else can stop"
[ "$(window_title "$QUENLO_WIN")" = "Quenlo1.1（录制中...）" ] || fail "not recording"
click_at "$QUENLO_WIN" $STOP
E2E_WAIT=5 wait_until sh -c "[ \"\$(xdotool getwindowname $QUENLO_WIN)\" = 'Quenlo1.1（已停止）' ]" ||
    fail "the stop button did not stop"
pass "with F3 taken and no window manager the window stays, and its stop button works"
