# Inside a sway session: a recording from the command line goes through the same portal and
# stream as the window's, and has no window of its own, so every frame shows only the windows
# there are.
source "$WL_BIN/lib.sh"
show_colours E01070 20C040
show_colours 3050F0 F0F020
T0=$(date +%s.%N)
timeout 30 "$WL_BIN/quenlo" --record "$WL_OUT/cli.gif" --duration 2 >"$WL_TMP/cli.out" 2>"$WL_TMP/cli.err" ||
    fail "--record on sway: exit status $?: $(cat "$WL_TMP/cli.err")"
[ "$(cat "$WL_TMP/cli.out")" = "$WL_OUT/cli.gif" ] || fail "stdout: $(cat "$WL_TMP/cli.out")"
[ ! -s "$WL_TMP/cli.err" ] || fail "stderr: $(cat "$WL_TMP/cli.err")"
read -r FRAMES _ < <(gif_probe "$WL_OUT/cli.gif" | head -n 1)
periods=$(gif_probe "$WL_OUT/cli.gif" | head -n 1 | cut -d' ' -f4- | tr ' ' '\n' | awk '{s += $1} END {printf "%d", s / 50}')
[ "$periods" -ge 3 ] && [ "$periods" -le 5 ] || fail "$FRAMES frames of $periods periods, not 4±1"
# Side by side, each window its two colours: nothing else on the screen.
every_frame_shows "$WL_OUT/cli.gif" "E01070 20C040 3050F0 F0F020" 100,900 700,900 1100,900 1800,900
pass "--record --duration 2 on sway: $periods periods of the screen in $(awk -v a="$T0" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}') s, no window of its own"
