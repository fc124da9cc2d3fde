#!/usr/bin/env bash
# The screen's resolution changes while recording: frames keep the start-up size.
source "$(dirname "$0")/lib.sh" "${1:-build}"
start_x openbox
xrandr --newmode 1280x720 74.25 1280 1390 1430 1650 720 725 730 750
xrandr --addmode screen 1280x720
convert-im6.q16 -size 1920x1080 xc:'#00A0A0' "$E2E_TMP/bg.png"
display -window root "$E2E_TMP/bg.png" || true
start_quenlo
xdotool mousemove --window "$QUENLO_WIN" 48 192 click 1
sleep 1.2
xrandr --output screen --mode 1280x720
sleep 1.5
xrandr --output screen --mode 1920x1080
sleep 1.2
xdotool key F3
save_as "$E2E_TMP/res.gif"
sizes=$(identify -format '%W %H\n' "$E2E_TMP/res.gif" | sort -u)
[ "$sizes" = "1920 1080" ] || fail "frame sizes: $sizes"
frames=$(identify -format '%T\n' "$E2E_TMP/res.gif" | wc -l)
[ "$frames" -ge 6 ] || fail "only $frames frames"
pass "$frames frames across two resolution changes, all 1920x1080"
wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
