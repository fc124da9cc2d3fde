# Inside a sway session: a native Wayland window of known colours, recorded through the
# portal with the keyboard as a user would, and what the GIF holds.
source "$WL_BIN/lib.sh"
"$WL_BIN/colour_window" E01070 20C040 >"$WL_TMP/colours.log" 2>&1 &
QUENLO_PIDS+=($!)
colours=$!
wait_until 10 has_title "$colours" colours-E01070 || fail "the coloured window did not appear"

start_quenlo
wait_until 15 has_title "$QUENLO_PID" Quenlo1.1 || fail "the main window did not appear"
sleep 0.5
! grep -q 'cannot record' "$WL_TMP/quenlo.err" || fail "capture failed: $(cat "$WL_TMP/quenlo.err")"
grep -q 'hotkeys are not available' "$WL_TMP/quenlo.err" || fail "no line about hotkeys"

# The focus starts on 开始: Space starts.
press space
wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（录制中...）" || fail "Space on 开始 did not start"
t0=$(date +%s.%N)
sleep 3.2  # nothing moves: the stream sends nothing, the frames must still come
# Without hotkeys the window is the only way to stop, so it stays (sway ignores minimise).
press Tab
press space
t1=$(date +%s.%N)
wait_until 3 has_title "$QUENLO_PID" "Quenlo1.1（已停止）" || fail "stop did not stop"
save_through_dialog "$WL_OUT/still.gif"

read -r n w h delays < <(gif_probe "$WL_OUT/still.gif" | head -n 1)
expected=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%d", (b - a) / 0.5}')
[ "$w $h" = "1920 1080" ] || fail "frames are ${w}x$h"
[ "$n" -ge $((expected - 1)) ] && [ "$n" -le $((expected + 1)) ] ||
    fail "$n frames for $expected periods of a still screen"
[ -z "$(tr ' ' '\n' <<<"$delays" | grep -vx 50)" ] || fail "delays: $delays"
# Left half and right half of the coloured window, away from the recorder in the middle.
bad=$(gif_probe "$WL_OUT/still.gif" 100,600 1800,600 300,1000 | tail -n +2 | grep -vx 'E01070 20C040 E01070' || true)
[ -z "$bad" ] || fail "frames show other colours: $(echo $bad | head -c 200)"
pass "a still screen on sway: $n frames of 50 cs in $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", b - a}') s, all showing the window's colours"

close_and_expect_clean_exit swaymsg -q "[pid=$QUENLO_PID] kill"
# Nothing but the hotkey line: no warnings of the toolkit, no capture trouble.
[ "$(grep -cv 'hotkeys are not available' "$WL_TMP/quenlo.err")" -eq 0 ] ||
    fail "stderr: $(cat "$WL_TMP/quenlo.err")"
pass "closing the window ends the program cleanly"
