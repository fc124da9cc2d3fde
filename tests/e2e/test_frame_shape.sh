#!/usr/bin/env bash
# Frames of a part of the desktop and at a smaller size, recorded with the hotkeys and saved
# through the dialog: a wide screen of two RandR monitors, text and UI on it.
source "$(dirname "$0")/lib.sh" "${1:-build}"
XVFB_SCREENS="-screen 0 3840x1080x24" start_x openbox
xrandr --setmonitor LEFT 1920/508x1080/286+0+0 none
xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none
xrandr --listmonitors | grep -q RIGHT || fail "no RandR monitors: $(xrandr --listmonitors)"
py=/usr/bin/python3
check="$py $(dirname "$0")/frame_check.py"
$check screen "$E2E_TMP/screen.png" 3840 1080
display -window root "$E2E_TMP/screen.png" || true
out=$E2E_TMP/out
mkdir -p "$out"
gif_sizes() { identify -format '%Wx%H\n' "$1" | sort -u | tr '\n' ' '; }

# Records about 2 s with F2/F3 under the options given, saves as $1. $BEFORE_START runs
# once the window is there; the pointer waits at $POINTER (desktop pixels).
record_with() {
    local name=$1
    shift
    start_quenlo "$@"
    ${BEFORE_START:-true}
    # By default on the left edge, out of every part looked at below.
    xdotool mousemove ${POINTER:-5 1070}
    focus_window "$QUENLO_WIN"
    xdotool key F2
    E2E_WAIT=3 wait_until sh -c "! xwininfo -id $QUENLO_WIN | grep -q IsViewable" ||
        fail "$name: the window did not go away"
    sleep "${RECORD_FOR:-2.2}"
    xdotool key F3
    ${SAVE_WITH:-save_as} "$out/$name.gif"
    kill -TERM "$QUENLO_PID"
    expect_clean_exit
}

record_with half --scale 50
[ -f "$out/half.gif" ] || fail "half.gif was not written"
[ "$(gif_sizes "$out/half.gif")" = "1920x540 " ] || fail "--scale 50 gave $(gif_sizes "$out/half.gif")"
read -r ours chain ours_ff chain_ff < <($check ssim "$out/half.gif" "$E2E_TMP/screen.png" "$E2E_TMP")
awk -v a="$ours" -v b="$chain" 'BEGIN {exit !(a >= b - 0.002)}' ||
    fail "--scale 50: SSIM $ours against the Lanczos reduction, the palette chain's $chain"
pass "--scale 50 saves 1920x540 frames, SSIM $ours (the lanczos palette chain: $chain; against ffmpeg's lanczos: $ours_ff, $chain_ff)"

record_with narrow --max-width 1280
[ "$(gif_sizes "$out/narrow.gif")" = "1280x360 " ] ||
    fail "--max-width 1280 gave $(gif_sizes "$out/narrow.gif")"
pass "--max-width 1280 saves 1280x360 frames"

# "Off": any one channel off by more than 24 (dense coloured text turning hue counts too).
record_with right --monitor RIGHT
read -r off off_any < <($check part "$out/right.gif" "$E2E_TMP/screen.png" 1920 0 1920 1080)
awk -v o="$off_any" 'BEGIN {exit !(o + 0 < 0.002)}' || fail "--monitor RIGHT: $off_any of the pixels off"
pass "--monitor RIGHT holds that monitor (share of pixels off, any channel and the mean: $off_any $off)"

# The pointer inside the region: drawn where it is, at (300, 180) of the frame.
POINTER="400 380" record_with region --region 640x360+100+200
read -r off off_any at_pointer < <($check part "$out/region.gif" "$E2E_TMP/screen.png" 100 200 640 360 300 180)
awk -v o="$off_any" 'BEGIN {exit !(o + 0 < 0.002)}' || fail "--region: $off_any of the pixels off"
[ "$at_pointer" -ge 20 ] || fail "--region: the pointer is not drawn where it is ($at_pointer pixels)"
pass "--region 640x360+100+200 holds that part (share of pixels off, any channel and the mean: $off_any $off) and the pointer where it is ($at_pointer pixels)"

# --- the same from the window's context menu, without a command line: 50%, monitor RIGHT
choose_in_menu() {
    # Items: the frames' size (original, 75%, 50%, 25%), the monitor (whole, LEFT, RIGHT).
    xdotool mousemove --window "$QUENLO_WIN" 200 100 click 3
    sleep 0.5
    xdotool key Down Right Down Down Return
    sleep 0.3
    xdotool mousemove --window "$QUENLO_WIN" 200 100 click 3
    sleep 0.5
    xdotool key Down Down Right Down Down Return
    sleep 0.3
}
BEFORE_START=choose_in_menu record_with menu
[ "$(gif_sizes "$out/menu.gif")" = "960x540 " ] || fail "the menu's choices gave $(gif_sizes "$out/menu.gif")"
pass "50% and monitor RIGHT chosen in the window's context menu save 960x540 frames"

# Refused before any window: a region past the edge, a monitor that is not there.
for args in "--region 640x360+3500+200" "--monitor MIDDLE"; do
    status=0
    # shellcheck disable=SC2086
    "$E2E_BUILD/quenlo" $args >"$E2E_TMP/refused.out" 2>"$E2E_TMP/refused.err" || status=$?
    [ "$status" -ne 0 ] || fail "$args was not refused"
    grep -q "不在屏幕\|找不到显示器" "$E2E_TMP/refused.err" || fail "$args: $(cat "$E2E_TMP/refused.err")"
done
pass "a region past the edge and an unknown monitor are refused at start: $(head -c 200 "$E2E_TMP/refused.err")"

# --- fitted under a size at save time, from the frames recorded
record_with full
full=$(stat -c %s "$out/full.gif")
record_with fitted --fit $((full / 4))
fitted=$(stat -c %s "$out/fitted.gif")
[ "$fitted" -le $((full / 4)) ] && [ "$fitted" -ge $((full / 8)) ] ||
    fail "--fit $((full / 4)) gave $fitted bytes (full size: $full)"
pass "--fit $((full / 4)) saves $fitted bytes at $(gif_sizes "$out/fitted.gif")(full size: $full bytes)"
# Fitting a longer recording takes a while: meanwhile a box beside the window, painted (the
# UI thread is free), says it works; the answer takes its place.
watch_fit() {
    answer_dialog "$1" >/dev/null
    local box colours
    box=$(wait_other_window 10) || fail "nothing was shown while the fitted save worked"
    sleep 0.3
    [ ! -e "$1" ] || fail "the fitted save ended before anything could be seen of it"
    import -window "$box" "$E2E_TMP/working.png"
    [ -n "${E2E_KEEP:-}" ] && import -window root "$E2E_KEEP/fit-working.png"
    colours=$(convert "$E2E_TMP/working.png" -format %k info:)
    [ "$colours" -gt 16 ] || fail "the box of a fitted save is not painted ($colours colours)"
    E2E_WAIT=120 wait_until test -e "$1" || fail "the fitted save did not end"
    expect_message "$(basename "$1")"
    pass "a fitted save shows a box saying it works ($colours colours painted) until its answer"
}
RECORD_FOR=8 SAVE_WITH=watch_fit record_with fitted-long --fit $((full / 4))
# Not even at 10%: the save fails with a message, and writes nothing.
record_with small --fit 2000
[ ! -e "$out/small.gif" ] || fail "--fit 2000 wrote a file"
pass "--fit 2000 writes nothing: too big even at 10%"

# --- the same from the command line, with no window: --record FILE --duration 2
record_cli() {
    local name=$1
    shift
    xdotool mousemove ${POINTER:-5 1070}
    RC=0
    timeout 60 "${QUENLO_BIN:-$E2E_BUILD/quenlo}" --record "$out/$name.gif" --duration 2 "$@" \
        >"$E2E_TMP/cli.out" 2>"$E2E_TMP/cli.err" || RC=$?
    ! grep -E 'Sanitizer|runtime error' "$E2E_TMP/cli.err" >&2 || fail "sanitizer report"
}
record_cli cli-half --scale 50
[ "$RC" -eq 0 ] && [ "$(head -n 1 "$E2E_TMP/cli.out")" = "$out/cli-half.gif" ] ||
    fail "--record --scale 50: $RC, $(cat "$E2E_TMP/cli.out" "$E2E_TMP/cli.err")"
[ "$(gif_sizes "$out/cli-half.gif")" = "1920x540 " ] || fail "--record --scale 50 gave $(gif_sizes "$out/cli-half.gif")"
read -r ours chain _ < <($check ssim "$out/cli-half.gif" "$E2E_TMP/screen.png" "$E2E_TMP")
awk -v a="$ours" -v b="$chain" 'BEGIN {exit !(a >= b - 0.002)}' ||
    fail "--record --scale 50: SSIM $ours, the palette chain's $chain"
record_cli cli-narrow --max-width 1280
[ "$(gif_sizes "$out/cli-narrow.gif")" = "1280x360 " ] || fail "--record --max-width 1280 gave $(gif_sizes "$out/cli-narrow.gif")"
record_cli cli-right --monitor RIGHT
read -r _ off_any < <($check part "$out/cli-right.gif" "$E2E_TMP/screen.png" 1920 0 1920 1080)
awk -v o="$off_any" 'BEGIN {exit !(o + 0 < 0.002)}' || fail "--record --monitor RIGHT: $off_any of the pixels off"
record_cli cli-region --region 640x360+100+200
read -r _ off_any < <($check part "$out/cli-region.gif" "$E2E_TMP/screen.png" 100 200 640 360)
awk -v o="$off_any" 'BEGIN {exit !(o + 0 < 0.002)}' || fail "--record --region: $off_any of the pixels off"
record_cli cli-past --region 640x360+3500+200
[ "$RC" -ne 0 ] && [ ! -e "$out/cli-past.gif" ] && [ ! -s "$E2E_TMP/cli.out" ] &&
    grep -q "不在屏幕" "$E2E_TMP/cli.err" || fail "--record with a region past the edge: $RC, $(cat "$E2E_TMP/cli.err")"
pass "--record: --scale 50 1920x540 (SSIM $ours, the chain's $chain), --max-width 1280, --monitor RIGHT and --region as asked; a region past the edge refused: $(cat "$E2E_TMP/cli.err")"

record_cli cli-full
full=$(stat -c %s "$out/cli-full.gif")
record_cli cli-fitted --fit $((full / 4))
fitted=$(stat -c %s "$out/cli-fitted.gif")
[ "$RC" -eq 0 ] && [ "$fitted" -le $((full / 4)) ] && [ "$fitted" -ge $((full / 8)) ] ||
    fail "--record --fit $((full / 4)): $RC, $fitted bytes (full size: $full)"
grep -qx "scale=[0-9]*% bytes=$fitted" "$E2E_TMP/cli.out" || fail "--fit: stdout says $(cat "$E2E_TMP/cli.out")"
! grep -q "正在" "$E2E_TMP/cli.err" || fail "--fit piped: progress on stderr: $(cat "$E2E_TMP/cli.err")"
pass "--record --fit $((full / 4)): $fitted bytes, stdout: $(tail -n 1 "$E2E_TMP/cli.out"), no progress when piped"
# On a terminal the fit's steps are the status line.
script -qec "${QUENLO_BIN:-$E2E_BUILD/quenlo} --record $out/tty-fitted.gif --duration 2 --fit $((full / 4))" \
    /dev/null >"$E2E_TMP/tty.log" 2>&1 || fail "--fit on a terminal: $(cat "$E2E_TMP/tty.log")"
grep -q $'\r正在找出不超过 .*的最大尺寸：第 1 次，试 [0-9]*%' "$E2E_TMP/tty.log" ||
    fail "--fit on a terminal: no progress in $(cat -A "$E2E_TMP/tty.log")"
pass "--fit on a terminal tells its steps on the status line"
