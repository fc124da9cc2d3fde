#!/usr/bin/env bash
# Another X client on the display cannot end, starve or bloat a recording: the window
# destroyed under it (a forged ReparentNotify burst that openbox acts on, xdotool
# windowclose) is made anew and the recording runs on; floods of WM_STATE changes and of
# ClientMessages keep every period and leave F3 answering at once; a recording stalled
# 0.6 s of every second is told in its save's message.
# Usage: test_under_fire.sh BUILD_DIR
source "$(dirname "$0")/lib.sh" "${1:-build}"

cc -O2 -o "$E2E_TMP/x_sender" "$(dirname "$0")/x_sender.c" -lxcb || fail "cannot build the X sender"
start_x openbox
convert-im6.q16 -size 1920x1080 xc:'#306090' "$E2E_TMP/bg.png"
display -window root "$E2E_TMP/bg.png" || true

# The main window, whichever id it has now (a new one after a destroy), on screen or not.
main_window() { wait_window_of "$QUENLO_PID" "Quenlo1\\.1（" 5 all; }
recording() { [ "$(window_title "$(main_window)")" = "Quenlo1.1（录制中...）" ]; }
rss_mb() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$QUENLO_PID/status"; }
# F3 at T_STOP, then LATENCY: the seconds until the save dialog is on screen (the program's
# answer, as the user sees it).
stop_and_time() {
    xdotool key F3
    T_STOP=$(date +%s.%N)
    wait_other_window 60 >/dev/null || fail "F3 brought no save dialog"
    T_SHOWN=$(date +%s.%N)
    LATENCY=$(awk -v a="$T_STOP" -v b="$T_SHOWN" 'BEGIN {printf "%.2f", b - a}')
}
# GIF $1 of a recording started at $2 and stopped by the F3 of stop_and_time: its periods
# cover the time from $2 to when the program took the F3 (after it was sent, before the
# dialog showed). Sets FRAMES.
expect_recorded_periods() {
    local periods low high
    FRAMES=$(identify -format '%T\n' "$1" | wc -l)
    periods=$(identify -format '%T\n' "$1" | awk '$1 % 50 != 0 || $1 == 0 {bad = 1} {s += $1} END {printf "%d", bad ? -99 : s / 50}')
    low=$(awk -v a="$2" -v b="$T_STOP" 'BEGIN {printf "%d", (b - a) / 0.5 - 2}')
    high=$(awk -v a="$2" -v b="$T_SHOWN" 'BEGIN {printf "%d", (b - a) / 0.5 + 1}')
    [ "$periods" -ge "$low" ] && [ "$periods" -le "$high" ] ||
        fail "$1 shows $periods periods in $FRAMES frames for $low to $high recorded"
}
# Answers the dialog with $1 and prints the height of the box that follows, once closed.
save_box_height() {
    answer_dialog "$1" >/dev/null
    local m h
    m=$(wait_other_window 10) || fail "no message after saving $1"
    sleep 0.5
    h=$(xwininfo -id "$m" | awk '/Height:/ {print $2}')
    focus_window "$m"
    xdotool key Return
    E2E_WAIT=5 wait_until sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN)\" ]" ||
        fail "the message did not close ($1)"
    echo "$h"
}

# --- the window destroyed from outside, twice in one recording: it is made anew, off the
# screen, the recording runs on and its save keeps every period.
start_quenlo
xdotool key F2
t0=$(date +%s.%N)
sleep 1.5
"$E2E_TMP/x_sender" reparent "$QUENLO_WIN" >/dev/null || fail "the X sender failed"
sleep 1.5
kill -0 "$QUENLO_PID" 2>/dev/null || fail "a forged ReparentNotify burst ended the program: $(cat "$E2E_TMP/quenlo.err")"
win=$(main_window) || fail "no main window after the forged burst"
recording || fail "not recording after the forged burst: $(window_title "$win")"
! is_viewable "$win" || fail "the new window is on screen while recording"
xdotool windowclose "$win"
sleep 1.5
kill -0 "$QUENLO_PID" 2>/dev/null || fail "xdotool windowclose ended the program"
win=$(main_window) || fail "no main window after windowclose"
recording || fail "not recording after windowclose"
! is_viewable "$win" || fail "the new window is on screen while recording"
sleep 1
xdotool key F3
t1=$(date +%s.%N)
QUENLO_WIN=$(wait_window_of "$QUENLO_PID" "Quenlo1.1（已停止）" 5) || fail "F3 did not bring a window back"
saved_height=$(save_box_height "$E2E_TMP/destroyed.gif")
expect_span_frames "$E2E_TMP/destroyed.gif" "$t0" "$t1" 0 0
pass "a forged ReparentNotify burst and windowclose leave the program recording in a new window; $FRAMES frames keep the periods"
xdotool windowclose "$QUENLO_WIN"
sleep 1
kill -0 "$QUENLO_PID" 2>/dev/null || fail "windowclose with no recording ended the program"
QUENLO_WIN=$(wait_window_of "$QUENLO_PID" "Quenlo1.1（已停止）" 5) || fail "no window back after windowclose"
kill -TERM "$QUENLO_PID"
expect_clean_exit
pass "a windowclose with no recording brings a new window; SIGTERM still ends the run"

# --- floods from another client while recording: every period is kept, F3 answers at once,
# memory stays bounded.
start_quenlo
xdotool key F2
t0=$(date +%s.%N)
sleep 0.5
"$E2E_TMP/x_sender" flood wmstate "$QUENLO_WIN" 5 10000 >/dev/null
sleep 0.5
stop_and_time
awk -v l="$LATENCY" 'BEGIN {exit !(l < 3)}' || fail "after a WM_STATE flood F3 took $LATENCY s"
QUENLO_WIN=$(wait_window_of "$QUENLO_PID" "Quenlo1.1（已停止）" 5) || fail "no window after F3"
save_as "$E2E_TMP/wmstate.gif"
expect_recorded_periods "$E2E_TMP/wmstate.gif" "$t0"
pass "a WM_STATE flood of 10k/s for 5 s: $FRAMES frames keep the periods, F3 answered in $LATENCY s"

xdotool key F2
t0=$(date +%s.%N)
sleep 0.5
sent=$("$E2E_TMP/x_sender" flood message "$QUENLO_WIN" 10)
rss=$(rss_mb)
[ "$rss" -le 300 ] || fail "after $sent ClientMessages in 10 s the RSS is $rss MB"
stop_and_time
awk -v l="$LATENCY" 'BEGIN {exit !(l < 3)}' || fail "after a ClientMessage flood F3 took $LATENCY s"
save_as "$E2E_TMP/message.gif"
expect_recorded_periods "$E2E_TMP/message.gif" "$t0"
pass "$sent ClientMessages in 10 s: RSS $rss MB, F3 answered in $LATENCY s, $FRAMES frames keep the periods"

# --- a recording stalled 0.6 s of every second for 8 s: told on stderr and by its save (a
# warning, taller than the success box), and the GIF still plays for the time recorded
xdotool key F2
t0=$(date +%s.%N)
sleep 0.7
for _ in $(seq 8); do
    kill -STOP "$QUENLO_PID"
    sleep 0.6
    kill -CONT "$QUENLO_PID"
    sleep 0.4
done
sleep 0.3
stop_and_time
h=$(save_box_height "$E2E_TMP/stalled.gif")
grep -q "cannot keep up" "$E2E_TMP/quenlo.err" || fail "the stalls were not told on stderr"
[ "$h" -gt "$saved_height" ] || fail "the save of a stalled recording said only what a plain success says ($h px)"
expect_recorded_periods "$E2E_TMP/stalled.gif" "$t0"
pass "a recording stalled 0.6 s of every second is told by its save ($h px against $saved_height px) and keeps $FRAMES frames for its periods"
# --- races with the dialogs: F2 with the Return that confirms a failing save starts the
# recording, and the failure waits with the window; the save dialog still waiting from the
# last stop, brought back from a window list during the next recording, comes alone: the
# window stays off the screen.
xdotool key F2
sleep 1.2
stop_and_time
QUENLO_WIN=$(wait_window_of "$QUENLO_PID" "Quenlo1.1（已停止）" 5) || fail "no window after F3"
d=$(wait_other_window 10) || fail "no save dialog"
focus_window "$d"
xdotool type --delay 20 "$E2E_TMP/missing/failed.gif"
xdotool key --delay 0 Return F2
E2E_WAIT=5 wait_until recording || fail "F2 with the Return of a failing save did not start: $(window_title "$QUENLO_WIN")"
sleep 1.5
[ -z "$(other_windows)" ] || fail "the failure box is on screen while recording"
xdotool key F3
expect_box_and_dialog "the held failure box"
d=$DIALOG
focus_window "$BOX"
xdotool key Return
pass "F2 with the Return of a failing save starts the recording; the failure waits for the window"

xdotool key F2  # the dialog of the last stop still waits
sleep 1.2
recording || fail "F2 with a dialog open did not start"
xdotool windowactivate "$d" 2>/dev/null || true  # a window list's click on "Save As"
sleep 1.5
! is_viewable "$QUENLO_WIN" || fail "activating the waiting dialog brought the window into the recording"
is_viewable "$d" || fail "the dialog did not come back when activated"
focus_window "$d"
xdotool type --delay 20 "$E2E_TMP/waited.gif"
xdotool key Return
E2E_WAIT=20 wait_until test -s "$E2E_TMP/waited.gif" || fail "the waiting dialog did not save"
sleep 1
! is_viewable "$QUENLO_WIN" || fail "the window came back with the dialog's answer"
stop_and_time
is_viewable "$QUENLO_WIN" || fail "F3 did not bring the window back"
pass "the waiting save dialog, activated during the next recording, comes alone and saves"
kill -TERM "$QUENLO_PID"
expect_clean_exit
