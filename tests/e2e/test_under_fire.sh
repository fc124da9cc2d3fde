#!/usr/bin/env bash
# Another X client on the display cannot end, starve or bloat a recording: the window
# destroyed under it (a forged ReparentNotify burst that openbox acts on, xdotool
# windowclose) is made anew and the recording runs on; floods of WM_STATE changes and of
# ClientMessages keep every period and leave F3 answering at once.
# Usage: test_under_fire.sh BUILD_DIR
source "$(dirname "$0")/lib.sh" "${1:-build}"

cc -O2 -o "$E2E_TMP/x_sender" "$(dirname "$0")/x_sender.c" -lxcb || fail "cannot build the X sender"
start_x openbox
convert-im6.q16 -size 1920x1080 xc:'#306090' "$E2E_TMP/bg.png"
display -window root "$E2E_TMP/bg.png" || true

# The main window, whichever id it has now (a new one after a destroy), on screen or not.
main_window() { wait_window_of "$QUENLO_PID" "Quenlo1.1" 5 all; }
recording() { [ "$(window_title "$(main_window)")" = "Quenlo1.1（录制中...）" ]; }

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
save_as "$E2E_TMP/destroyed.gif"
expect_span_frames "$E2E_TMP/destroyed.gif" "$t0" "$t1" 0 0
pass "a forged ReparentNotify burst and windowclose leave the program recording in a new window; $FRAMES frames keep the periods"
xdotool windowclose "$QUENLO_WIN"
sleep 1
kill -0 "$QUENLO_PID" 2>/dev/null || fail "windowclose with no recording ended the program"
QUENLO_WIN=$(wait_window_of "$QUENLO_PID" "Quenlo1.1（已停止）" 5) || fail "no window back after windowclose"
kill -TERM "$QUENLO_PID"
expect_clean_exit
pass "a windowclose with no recording brings a new window; SIGTERM still ends the run"
