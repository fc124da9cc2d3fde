#!/usr/bin/env bash
# A recording says what it holds: a program stalled for 2 s still plays back at the speed
# it was recorded, and a stop before the first frame writes nothing and says so.
# Usage: test_honest_recording.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "${here%/tests/*}/tests/e2e/lib.sh" "${1:-build}"
start_x openbox
start_quenlo
out=$E2E_TMP/out
mkdir -p "$out"
caption() { window_title "$QUENLO_WIN"; }
caption_is() { [ "$(caption)" = "$1" ]; }
# The GIF's frames shown one after the other: total hundredths, and every delay.
total_cs() { identify -format '%T\n' "$1" | awk '{s += $1} END {print s}'; }

# --- stalled 2 s in the middle of a recording: the GIF still covers the wall time
xdotool key F2
t0=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start: $(caption)"
sleep 1.6
kill -STOP "$QUENLO_PID"
sleep 2
kill -CONT "$QUENLO_PID"
sleep 1.6
xdotool key F3
t1=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop: $(caption)"
save_as "$out/stalled.gif"
total=$(total_cs "$out/stalled.gif")
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%d", (b - a) * 100}')
# The time after the last tick before the stop is in no frame: up to one period short.
[ "$total" -ge $((wall - 80)) ] && [ "$total" -le $((wall + 30)) ] ||
    fail "a ${wall} cs recording with a 2 s stall plays ${total} cs: $(identify -format '%T ' "$out/stalled.gif")"
identify -format '%T\n' "$out/stalled.gif" | awk '$1 % 50 != 0 || $1 == 0 {exit 1}' ||
    fail "delays that are not multiples of 50 cs: $(identify -format '%T ' "$out/stalled.gif")"
pass "a recording stalled 2 s plays $total cs for $wall cs of wall time"

# --- a capture that cannot keep up (a slow link, heavy load: here the program stopped 0.8 s
# of every second): the GIF still covers the wall time, and stderr says so, once
xdotool key F2
t0=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start: $(caption)"
for _ in 1 2 3 4 5 6 7 8; do
    sleep 0.2
    kill -STOP "$QUENLO_PID"
    sleep 0.8
    kill -CONT "$QUENLO_PID"
done
sleep 0.2
xdotool key F3
t1=$(date +%s.%N)
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop: $(caption)"
save_as "$out/slow.gif"
total=$(total_cs "$out/slow.gif")
wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%d", (b - a) * 100}')
[ "$total" -ge $((wall - 100)) ] && [ "$total" -le $((wall + 30)) ] ||
    fail "a ${wall} cs recording that could not keep up plays ${total} cs: $(identify -format '%T ' "$out/slow.gif")"
[ "$(grep -c 'cannot keep up' "$E2E_TMP/quenlo.err")" -eq 1 ] ||
    fail "stderr: $(cat "$E2E_TMP/quenlo.err")"
pass "a capture that cannot keep up plays $total cs for $wall cs, and says so once on stderr"

# --- F2 then F3 within 100 ms: nothing was recorded, nothing is written, and the user is told
xdotool key --delay 50 F2 F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F2 F3 did not end stopped: $(caption)"
answer_dialog "$out/empty.gif" >/dev/null
m=$(wait_other_window 10) || fail "no message after saving an empty recording"
sleep 0.5
[ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/empty-recording.png"

[ ! -e "$out/empty.gif" ] || fail "an empty recording was written"
focus_window "$m"
xdotool key Return
pass "F2 then F3 at once writes nothing and warns"

# --- a save that ends once the next recording runs: its success box waits for the window,
# and none of the new recording's frames shows it
xdotool key F2
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 did not start: $(caption)"
sleep 1.2
xdotool key F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop: $(caption)"
d=$(wait_other_window 10) || fail "no save dialog appeared"
focus_window "$d"
xdotool type --delay 20 "$out/first.gif"
xdotool key --delay 0 Return F2
wait_until caption_is "Quenlo1.1（录制中...）" || fail "F2 right after Return did not start: $(caption)"
wait_until test -s "$out/first.gif" || fail "first.gif was not written"
sleep 3
[ -z "$(other_windows)" ] || fail "a window of the program is on screen while recording"
xdotool key F3
wait_until caption_is "Quenlo1.1（已停止）" || fail "F3 did not stop: $(caption)"
expect_box_and_dialog "the held success box"
d=$DIALOG
focus_window "$d"
xdotool type --delay 20 "$out/second.gif"
xdotool key Return
wait_until test -s "$out/second.gif" || fail "second.gif was not written"
convert-im6.q16 "$out/second.gif" -coalesce "$E2E_TMP/s-%02d.png"
n=$(identify -format '%T\n' "$out/second.gif" | wc -l)
for i in $(seq 0 $((n - 2))); do
    f=$(printf '%s/s-%02d.png' "$E2E_TMP" "$i")
    max=$(convert-im6.q16 "$f" -crop 800x400+0+0 +repage -format '%[max]' info:)
    [ "$max" = 0 ] || fail "frame $i of $n of the next recording shows a window of the program"
done
pass "a success box of a save that ends while recording waits for the window ($n frames clean)"

wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
