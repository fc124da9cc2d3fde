#!/usr/bin/env bash
# The program as a user first meets it: the window with the start-up snapshot in
# its frame surface, the contact badge, a clean exit, and no display at all.
source "$(dirname "$0")/lib.sh" "${1:-build}"

# Without an X server: one line on stderr and a failing status, not a toolkit abort.
set +e
DISPLAY= "$E2E_BUILD/quenlo" >/dev/null 2>"$E2E_TMP/nodisplay.err"
status=$?
DISPLAY=:7777 "$E2E_BUILD/quenlo" >/dev/null 2>"$E2E_TMP/unreachable.err"
status2=$?
set -e
[ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "no display: exit status $status"
[ "$(wc -l <"$E2E_TMP/nodisplay.err")" -eq 1 ] || fail "no display: $(cat "$E2E_TMP/nodisplay.err")"
grep -q 'DISPLAY' "$E2E_TMP/nodisplay.err" || fail "no display: message does not say so"
[ "$status2" -ne 0 ] && [ "$status2" -lt 128 ] || fail "unreachable display: exit status $status2"
grep -q 'cannot open the X display ":7777"' "$E2E_TMP/unreachable.err" ||
    fail "unreachable display: $(cat "$E2E_TMP/unreachable.err")"
pass "no display or an unreachable one: one line and exit status $status/$status2"

start_x openbox
# Known colours on screen before start, also under the place where the window appears.
convert-im6.q16 -size 1920x1080 xc:'#204080' \
    -fill '#FF8000' -draw 'rectangle 0 0 300 150' \
    -fill '#00C060' -draw 'rectangle 60 60 200 120' \
    -fill '#C000C0' -draw 'rectangle 120 100 330 160' "$E2E_TMP/bg.png"
display -window root "$E2E_TMP/bg.png" || true  # paints the root, then exits 1

# A stand-in browser opener that records what it was given.
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$E2E_TMP" >"$E2E_TMP/bin/xdg-open"
chmod +x "$E2E_TMP/bin/xdg-open"
PATH=$E2E_TMP/bin:$PATH start_quenlo
sleep 0.5
read -r cx cy < <(client_origin "$QUENLO_WIN")
[ "$cx $cy" != "0 0" ] || fail "the window sits at the origin"

# The visible part of the frame surface shows the screen as it was before the window.
check_canvas() {  # client x, y, expected colour
    local got
    got=$(pixel_at $((cx + $1)) $((cy + $2)))
    [ "$got" = "$3" ] || fail "canvas at ($1,$2) shows $got, not $3"
}
check_canvas 10 10 FF8000
check_canvas 100 80 00C060
check_canvas 150 130 C000C0   # under the window itself when it appeared
check_canvas 250 50 FF8000
check_canvas 320 165 204080   # beyond the picture's coloured areas, still the snapshot
pass "the frame surface shows the start-up snapshot"

[ "$(window_title "$QUENLO_WIN")" = "Quenlo1.1" ] || fail "caption is $(window_title "$QUENLO_WIN")"

# The badge opens the contact address through xdg-open.
xdotool mousemove --window "$QUENLO_WIN" $((443 + 38)) $((181 + 11)) click 1
E2E_WAIT=5 wait_until test -s "$E2E_TMP/opened" || fail "the badge opened nothing"
grep -Eq '^https://[a-z0-9.-]+/authd\?IDKEY=[0-9a-f]{48}$' "$E2E_TMP/opened" ||
    fail "the badge opened $(cat "$E2E_TMP/opened")"
pass "the badge hands $(cat "$E2E_TMP/opened") to xdg-open"

[ -n "${E2E_SCREENSHOT:-}" ] && import -window root -crop 620x340+0+0 "$E2E_SCREENSHOT"

# Closing the window ends the program with status 0.
wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
[ ! -s "$E2E_TMP/quenlo.err" ] || fail "stderr: $(cat "$E2E_TMP/quenlo.err")"
pass "closing the window ends the program with status 0"

# A Wayland session whose compositor cannot be reached: it says so once and uses the X display.
WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland start_quenlo
[ "$(grep -c 'Wayland' "$E2E_TMP/quenlo.err")" -eq 1 ] || fail "Wayland note: $(cat "$E2E_TMP/quenlo.err")"
grep -q 'using the X display' "$E2E_TMP/quenlo.err" || fail "the note does not say it uses X"
wmctrl -i -c "$QUENLO_WIN"
expect_clean_exit
pass "an unreachable Wayland compositor: a note, and the X display is used"
