#!/usr/bin/env bash
# The save dialog as a user with a Chinese desktop meets it: Qt's own texts in Chinese,
# over the main window, in the Pictures folder for the first save and in the folder of
# the last save afterwards.
# Usage: test_dialogs.sh BUILD_DIR
source "$(dirname "$0")/lib.sh" "${1:-build}"
start_x openbox
mkdir -p "$HOME/Pictures" "$E2E_TMP/out/other"
unset LANGUAGE LC_ALL LC_MESSAGES
LANG=zh_CN.UTF-8 start_quenlo
SAVE="378 192"

geometry() {  # geometry WIN: "X Y W H" of the client area
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

# A short recording, so that there is something to save.
xdotool key F2
sleep 1.2
xdotool key F3
d=$(wait_other_window 10) || fail "no save dialog after F3"
sleep 0.5
[ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/dialog-zh_CN.png"
[ "$(window_title "$d")" = "另存为" ] || fail "the dialog's title is '$(window_title "$d")', not 另存为"
[ "$(xprop -id "$d" WM_TRANSIENT_FOR | sed -n 's/.*# //p')" = "$(printf '0x%x' "$QUENLO_WIN")" ] ||
    fail "the dialog is not transient for the main window"
read -r mx my mw mh < <(geometry "$QUENLO_WIN")
read -r dx dy dw dh < <(geometry "$d")
# Centred over the window as far as the screen allows (the window sits near the top).
centre_gap=$(((dx + dw / 2) - (mx + mw / 2)))
[ "${centre_gap#-}" -le 10 ] || fail "the dialog at $dx,$dy ${dw}x$dh is not centred over the window at $mx,$my ${mw}x$mh"
[ "$dx" -lt $((mx + mw)) ] && [ $((dx + dw)) -gt "$mx" ] && [ "$dy" -lt $((my + mh)) ] &&
    [ $((dy + dh)) -gt "$my" ] || fail "the dialog at $dx,$dy does not lie over the window"
pass "the dialog is titled 另存为, transient for the window and centred over it"

# A bare name lands in Pictures the first time, then in the folder of the last save.
save_as first
[ -f "$HOME/Pictures/first.gif" ] || fail "a bare name was not saved in Pictures: $(ls -R "$HOME")"
click_at "$QUENLO_WIN" $SAVE
save_as "$E2E_TMP/out/other/second.gif"
click_at "$QUENLO_WIN" $SAVE
save_as third
[ -f "$E2E_TMP/out/other/third.gif" ] || fail "the third save did not start in the last save's folder"
pass "the first save starts in Pictures, later ones in the folder of the last save"

# A name with a dot in it still gets the suffix unless it ends in .gif, in any case; the
# dialog's question about replacing a file asks about the file that is then written.
dir=$E2E_TMP/out/named
mkdir -p "$dir"
for c in "v1.2|v1.2.gif" "a.GIF|a.GIF" "b.gif|b.gif" "shot.|shot.gif"; do
    click_at "$QUENLO_WIN" $SAVE
    save_as "$dir/${c%%|*}"
    [ -f "$dir/${c#*|}" ] || fail "${c%%|*} was not saved as ${c#*|}: $(ls -A "$dir")"
done
[ "$(ls -A "$dir" | sort | tr '\n' ' ')" = "a.GIF b.gif shot.gif v1.2.gif " ] ||
    fail "names saved: $(ls -A "$dir")"
echo old >"$dir/v2.0.gif"
click_at "$QUENLO_WIN" $SAVE
d=$(answer_dialog "$dir/v2.0")
E2E_WAIT=5 wait_until sh -c "[ \"\$(xdotool search --onlyvisible --pid $QUENLO_PID 2>/dev/null | grep -vx $QUENLO_WIN | grep -vx $d)\" ]" ||
    fail "no question before replacing v2.0.gif"
ask=$(other_windows | grep -vx "$d" | head -n 1)
focus_window "$ask"
xdotool key y
expect_message v2.0
[ "$(head -c 6 "$dir/v2.0.gif")" = GIF89a ] && [ ! -e "$dir/v2.0" ] || fail "v2.0 did not replace v2.0.gif: $(ls -A "$dir")"
pass "names with a dot get .gif unless they end in it (v1.2, shot.), a.GIF stays, and replacing asks first"
