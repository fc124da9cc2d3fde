#!/usr/bin/env bash
# The window never goes missing. A window list's click right after F2 or F4 (the
# activation racing the minimise) still leaves the window off the screen while recording,
# restorable, and out of every frame; F4 and F3 then bring it back mapped, normal and on
# top. Clicked again and again, the window is taken off the screen instead and the first
# frame waits for it. Under openbox, xfwm4 and no window manager. Then: the window destroyed by another
# client while a save is being written is made anew and the save completes; xkill (the X
# connection ended) ends the program, and the save being written completes first.
# Usage: test_window_state.sh BUILD_DIR [WINDOW_MANAGER]
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${2:-}" ]; then
    for wm in openbox xfwm4 none; do
        bash "$0" "${1:-build}" "$wm" || exit 1
    done
fi
source "$here/lib.sh" "${1:-build}"

race_under() {
    local wm=$1
    start_x "$wm"
    convert-im6.q16 -size 1920x1080 xc:'#306090' "$E2E_TMP/bg.png"
    display -window root "$E2E_TMP/bg.png" || true
    xterm -geometry 40x8+1300+700 -T quenlo-ws-term >/dev/null 2>&1 &
    E2E_PIDS+=($!)
    local term
    term=$(wait_window quenlo-ws-term 10) || fail "$wm: xterm did not appear"
    start_quenlo
    local cx cy
    read -r cx cy < <(client_origin "$QUENLO_WIN")

    caption_is() { [ "$(window_title "$QUENLO_WIN")" = "$1" ]; }
    wm_state() { xprop -id "$QUENLO_WIN" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
    # A window list's click: activation, or with no window manager another client mapping it.
    activate() { xdotool windowactivate "$QUENLO_WIN" 2>/dev/null || xdotool windowmap "$QUENLO_WIN"; }
    normal() { is_viewable "$QUENLO_WIN" && { [ "$wm" = none ] || [ "$(wm_state)" = Normal ]; }; }
    indicator_is() { [ "$(pixel_at $((cx + 511)) $((cy + 149)))" = "$1" ]; }
    off_screen() {  # off_screen WHAT [withdrawn]
        sleep 1.6
        caption_is "Quenlo1.1（录制中...）" || fail "$wm, $1: not recording: $(window_title "$QUENLO_WIN")"
        ! is_viewable "$QUENLO_WIN" || fail "$wm, $1: the window is on screen while recording"
        if [ "$wm" != none ] && [ -z "${2:-}" ]; then
            [ "$(wm_state)" = Iconic ] || fail "$wm, $1: WM_STATE '$(wm_state)': no window list can restore it"
        fi
    }

    focus_window "$term"
    xdotool key F2
    activate
    off_screen "F2 and a click"
    xdotool key F4
    E2E_WAIT=3 wait_until normal || fail "$wm: F4 did not bring the window back"
    # Red where the indicator is: the window is back and on top of the terminal.
    E2E_WAIT=3 wait_until indicator_is FF0000 || fail "$wm: after F4 the screen shows $(pixel_at $((cx + 511)) $((cy + 149))) at the indicator"

    if [ "$wm" = openbox ]; then
        # Clicked again and again for a second: the minimise is undone each time, so the
        # window is taken off the screen instead; the first tick waits until it has gone.
        focus_window "$term"
        xdotool key F4
        for _ in $(seq 12); do activate; sleep 0.05; done
        off_screen "F4 (continue) and many clicks" withdrawn
        xdotool key F4
        E2E_WAIT=3 wait_until normal || fail "$wm: F4 did not bring the withdrawn window back"
    fi

    focus_window "$term"
    xdotool key F4
    activate
    off_screen "F4 (continue) and a click"
    xdotool key F3
    E2E_WAIT=3 wait_until normal || fail "$wm: F3 did not bring the window back"
    local d
    d=$(wait_other_window 10) || fail "$wm: no save dialog after F3"
    [ "$(xprop -id "$d" WM_TRANSIENT_FOR | sed -n 's/.*# //p')" = "$(printf '0x%x' "$QUENLO_WIN")" ] ||
        fail "$wm: the save dialog is not transient for the window"
    save_as "$E2E_TMP/race.gif"
    normal || fail "$wm: the window went away after saving"

    # No frame of either span shows the window.
    convert-im6.q16 "$E2E_TMP/race.gif" -coalesce "$E2E_TMP/f-%02d.png"
    local n=0 f c
    for f in "$E2E_TMP"/f-*.png; do
        c=$(convert-im6.q16 "$f" -crop "1x1+$((cx + 200))+$((cy + 80))" -depth 8 txt:- |
            sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')
        [ "$c" = 306090 ] || fail "$wm: $(basename "$f") shows $c where the window is"
        n=$((n + 1))
    done
    [ "$n" -ge 4 ] || fail "$wm: only $n frames in two or three spans of 1.6 s or more"
    pass "$wm: F2 or F4 with a click at once leaves the window off screen and restorable; F4 and F3 bring it back ($n frames, none shows it)"
}

if [ -n "${2:-}" ]; then
    race_under "$2"
    exit 0
fi

# --- destroyed from outside while a save is being written
start_x openbox
# Noise that changes on every frame keeps the encoder busy, so the save is still writing.
for i in 1 2 3; do convert-im6.q16 -size 1400x900 xc: +noise Random "$E2E_TMP/noise$i.png"; done
animate -delay 20 -geometry +300+100 "$E2E_TMP"/noise*.png >/dev/null 2>&1 &
E2E_PIDS+=($!)
sleep 1
# save_then KILL...: records 3 s, answers the save dialog, then runs KILL (WIN in it
# standing for the main window) at once; sets `writing` to whether the save was still
# being written then.
save_then() {
    start_quenlo
    xdotool key F2
    sleep 3
    xdotool key F3
    answer_dialog "$E2E_TMP/destroyed.gif" >/dev/null
    local kill=("$@")
    "${kill[@]/#WIN/$QUENLO_WIN}" >/dev/null
    writing=yes
    [ ! -e "$E2E_TMP/destroyed.gif" ] || writing=no
}
complete_gif() {
    local frames
    frames=$(identify -format '%T\n' "$E2E_TMP/destroyed.gif" 2>/dev/null | wc -l)
    [ "$frames" -ge 5 ] || fail "$1: the GIF has $frames frames for 3 s"
    tail -c 1 "$E2E_TMP/destroyed.gif" | od -An -tx1 | grep -q 3b || fail "$1: the GIF has no trailer"
    echo "$frames"
}

# The program is held (SIGSTOP) while the dialog's Return and the destroy wait for it, so
# it finds the destroy while the save it has just begun is being written.
start_quenlo
xdotool key F2
sleep 3
xdotool key F3
d=$(wait_other_window 10) || fail "no save dialog"
focus_window "$d"
xdotool type --delay 20 "$E2E_TMP/destroyed.gif"
kill -STOP "$QUENLO_PID"
xdotool key Return
xdotool windowclose "$QUENLO_WIN"
kill -CONT "$QUENLO_PID"
E2E_WAIT=60 wait_until test -s "$E2E_TMP/destroyed.gif" || fail "windowclose: the save did not complete"
kill -0 "$QUENLO_PID" 2>/dev/null || fail "windowclose ended the program: $(cat "$E2E_TMP/quenlo.err")"
QUENLO_WIN=$(wait_window_of "$QUENLO_PID" "Quenlo1.1（已停止）" 5) || fail "windowclose: no window made anew"
expect_message windowclose
frames=$(complete_gif windowclose)
pass "the window destroyed from outside while a save was being written: made anew, the GIF complete with $frames frames"
kill -TERM "$QUENLO_PID"
expect_clean_exit 20

# xkill ends our X connection, not only the window: Qt then exits with status 1 (as when the
# server dies), and the save still completes first.
rm -f "$E2E_TMP/destroyed.gif"
save_then xkill -id WIN
E2E_WAIT=60 wait_until sh -c "! kill -0 $QUENLO_PID 2>/dev/null" || fail "xkill: the program did not end"
! grep -E 'Sanitizer|runtime error' "$E2E_TMP/quenlo.err" >&2 || fail "xkill: sanitizer report"
frames=$(complete_gif xkill)
pass "after xkill the save (writing: $writing) completed with $frames frames"
