#!/usr/bin/env bash
# Recording with the buttons and saving through the dialog, as a user would, and
# what ends up in the GIF.
source "$(dirname "$0")/lib.sh" "${1:-build}"
umask 022
start_x openbox
convert-im6.q16 -size 1920x1080 xc:'#204080' "$E2E_TMP/bg.png"
display -window root "$E2E_TMP/bg.png" || true
# A coloured window elsewhere on screen, which the frames must show.
convert-im6.q16 -size 300x200 xc:'#E01070' "$E2E_TMP/block.png"
display -geometry +1300+600 -title block "$E2E_TMP/block.png" &
E2E_PIDS+=($!)
wait_window block 10 >/dev/null || fail "the coloured window did not appear"
start_quenlo
out=$E2E_TMP/out
mkdir -p "$out"

caption() { window_title "$QUENLO_WIN"; }
restore() { xdotool windowactivate --sync "$QUENLO_WIN" 2>/dev/null || xdotool windowmap "$QUENLO_WIN"; sleep 0.3; }
# Client-area centres of the buttons.
START="48 192"; STOP="142 192"; PAUSE="255 192"; SAVE="378 192"
# The indicator's screen colour.
indicator() { local x y; read -r x y < <(client_origin "$QUENLO_WIN"); pixel_at $((x + 511)) $((y + 149)); }
gif_frames() { identify -format '%T %W %H\n' "$1" 2>/dev/null; }

# --- start, record about 3 s, stop, save
click_at "$QUENLO_WIN" $START
t0=$(date +%s.%N)
E2E_WAIT=3 wait_until sh -c "! xwininfo -id $QUENLO_WIN | grep -q IsViewable" || fail "the window did not go away"
[ "$(caption)" = "Quenlo1.1（录制中...）" ] || fail "caption while recording: $(caption)"
sleep 3
restore
click_at "$QUENLO_WIN" $STOP
t1=$(date +%s.%N)
[ "$(caption)" = "Quenlo1.1（已停止）" ] || fail "caption after stop: $(caption)"
d=$(wait_other_window 10) || fail "no save dialog appeared"
xdotool windowmove --sync "$d" 700 300 2>/dev/null || true
sleep 0.3
[ "$(indicator)" = FFFFFF ] || fail "indicator after stop is $(indicator), not white"
answer_dialog "$out/first.gif" >/dev/null
expect_message first
[ -f "$out/first.gif" ] || fail "first.gif was not written"
frames=$(gif_frames "$out/first.gif" | wc -l)
periods=$(gif_frames "$out/first.gif" | awk '{s += $1} END {printf "%d", s / 50}')
expected=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%d", (b - a) / 0.5}')
[ "$periods" -ge $((expected - 1)) ] && [ "$periods" -le $((expected + 1)) ] ||
    fail "first.gif shows $periods periods of 500 ms in $frames frames for $expected periods"
gif_frames "$out/first.gif" | awk '$1 % 50 != 0 || $1 == 0 || $2 != 1920 || $3 != 1080 {exit 1}' ||
    fail "first.gif frames: $(gif_frames "$out/first.gif" | sort | uniq -c)"
pass "a 3 s recording saved $frames frames of 50 cs at 1920x1080"

# The coloured window is in the frames; the recorder's own window is not (the last
# frame may show it, since the window came back to press stop).
convert-im6.q16 "$out/first.gif" -coalesce "$E2E_TMP/f-%02d.png"
for i in $(seq 0 $((frames - 2))); do
    f=$(printf '%s/f-%02d.png' "$E2E_TMP" "$i")
    c=$(convert-im6.q16 "$f" -crop 1x1+1400+700 -depth 8 txt:- | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')
    [ "$c" = E01070 ] || fail "frame $i shows $c where the coloured window is"
    c=$(convert-im6.q16 "$f" -crop 1x1+300+150 -depth 8 txt:- | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')
    [ "$c" = 204080 ] || fail "frame $i shows $c where the recorder's window was"
done
pass "frames show the screen, not the recorder"
[ "$(stat -c %a "$out/first.gif")" = 644 ] || fail "first.gif has mode $(stat -c %a "$out/first.gif")"

# --- pause and continue append to the same animation
click_at "$QUENLO_WIN" $START
sleep 2
restore
click_at "$QUENLO_WIN" $PAUSE
[ "$(caption)" = "Quenlo1.1（已暂停）" ] || fail "caption when paused: $(caption)"
sleep 0.3
[ "$(indicator)" = FF0000 ] || fail "indicator when paused is $(indicator), not red"
sleep 1.5  # paused: no frames
click_at "$QUENLO_WIN" $PAUSE
[ "$(caption)" = "Quenlo1.1（录制中...）" ] || fail "caption after continuing: $(caption)"
sleep 2
restore
click_at "$QUENLO_WIN" $STOP
# Typed without the suffix: the dialog adds .gif
answer_dialog "$out/clip" >/dev/null
expect_message clip
[ -f "$out/clip.gif" ] || fail "typing clip did not save clip.gif: $(ls "$out")"
frames=$(gif_frames "$out/clip.gif" | wc -l)
[ "$frames" -ge 7 ] && [ "$frames" -le 10 ] || fail "paused recording has $frames frames, not about 8"
[ "$(stat -c %a "$out/clip.gif")" = 644 ] || fail "clip.gif has mode $(stat -c %a "$out/clip.gif")"
pass "pause and continue give one animation of $frames frames, saved as clip.gif 0644"

# --- a save that fails warns, keeps the frames, and the save button saves them
click_at "$QUENLO_WIN" $SAVE
answer_dialog "$out/missing-folder/x.gif" >/dev/null
expect_message failed
[ ! -e "$out/missing-folder" ] || fail "a failed save left something behind"
click_at "$QUENLO_WIN" $SAVE
answer_dialog "$out/again.gif" >/dev/null
expect_message again
[ "$(gif_frames "$out/again.gif" | wc -l)" -eq "$frames" ] || fail "the saved-again file differs"
pass "a failed save warns; the save button then saves the same frames"

# --- a path with Chinese characters (xdotool drops CJK characters when typed fast)
mkdir -p "$out/录像"
click_at "$QUENLO_WIN" $SAVE
answer_dialog "$out/录像/动画.gif" 250 >/dev/null
expect_message chinese
[ -f "$out/录像/动画.gif" ] || fail "the Chinese path was not saved: $(ls -R "$out")"
pass "a path with Chinese characters saves"

# --- cancelling writes and shows nothing
click_at "$QUENLO_WIN" $SAVE
d=$(wait_other_window 10) || fail "no dialog"
focus_window "$d"
xdotool key Escape
sleep 1
[ -z "$(other_windows)" ] || fail "something was shown after cancelling"
pass "cancelling the dialog shows nothing"

# --- a new recording started while the stop's dialog is open: that dialog still saves the
# recording that was stopped, not the new one
click_at "$QUENLO_WIN" $START
sleep 2
restore
click_at "$QUENLO_WIN" $STOP
d=$(wait_other_window 10) || fail "no save dialog appeared"
xsetroot -solid '#00C000'
xdotool key F2  # the dialog covers the buttons
sleep 1.5
[ "$(caption)" = "Quenlo1.1（录制中...）" ] || fail "F2 with the dialog open: caption $(caption)"
focus_window "$d"
xdotool key alt+n  # the file-name field: the focus left it with the window
xdotool type --delay 20 "$out/stopped.gif"
xdotool key Return
wait_until test -s "$out/stopped.gif" || fail "stopped.gif was not written"
sleep 1
# Its success box waits for the window: on screen now it would be in the new recording.
[ -z "$(other_windows)" ] || fail "a box came up while recording"
c=$(convert-im6.q16 "$out/stopped.gif[0]" -crop 1x1+100+900 -depth 8 txt:- | sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')
[ "$c" = 204080 ] || fail "the stopped recording's dialog saved frames showing $c, not 204080"
frames=$(gif_frames "$out/stopped.gif" | wc -l)
[ "$frames" -ge 4 ] && [ "$frames" -le 7 ] || fail "the stopped recording was saved with $frames frames"
restore
click_at "$QUENLO_WIN" $STOP
# The window is back: the held success box comes up beside the new save dialog.
E2E_WAIT=10 wait_until sh -c "[ \$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vxc $QUENLO_WIN) -ge 2 ]" ||
    fail "the held success box and the dialog are not both shown"
for w in $(other_windows); do
    focus_window "$w"
    if [ "$(window_title "$w")" = Quenlo1.1 ]; then xdotool key Return; else xdotool key Escape; fi
done
E2E_WAIT=5 wait_until sh -c "[ -z \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN)\" ]" ||
    fail "the box and the dialog did not close"
pass "a start while the dialog is open: the dialog saves the stopped recording ($frames frames), its success box waits for the window"

# Closing the window while a save dialog is open: the dialog goes, the program ends cleanly.
click_at "$QUENLO_WIN" $SAVE
wait_other_window 10 >/dev/null || fail "no dialog"
wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
pass "closing the window with a save dialog open ends the program cleanly"

# Quenlo keeps nothing between runs: after every dialog above, none of Qt's settings either.
left=$(find "$HOME" ${XDG_CONFIG_HOME:+"$XDG_CONFIG_HOME"} -name '*.conf' 2>/dev/null || true)
[ -z "$left" ] || fail "settings left behind: $left"
! grep -i 'QSettings' "$E2E_TMP/quenlo.err" || fail "QSettings complained"
pass "the dialogs left no settings behind"
