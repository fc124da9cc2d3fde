#!/usr/bin/env bash
# What the running program costs on X11 and on Wayland with the same screen content: a
# full-screen window of two colours with a bar that moves 20 times a second, 1920x1080 (scene
# "screen"), or the same in an 800x600 window on a still desktop (scene "window"). Runs
# the installed-style binary on Xvfb (openbox), in a headless sway 1.7 session and in a headless
# GNOME Shell 43 session (the test beds of tests/wayland/), starts and stops it through its
# desktop actions as a key binding would, and prints one table: median RSS while idle (the cast
# open), median and largest RSS while recording (two samples a second), and CPU (% of one core)
# over the idle and the recording span.
# Usage: bench/recording/cast_cost.sh [BUILD_DIR] [RECORD_SECONDS] [SCENE]
#   (defaults: build, 30, screen)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-30}
scene=${3:-screen}
case $scene in screen | window) ;; *) echo "cast_cost.sh: no scene $scene" >&2; exit 2 ;; esac
source "$here/../../tests/wayland/stage.sh" "$build"

# Measures the program inside a session (run there as the session's user): prints
# "idle_rss rec_rss rec_rss_max idle_cpu rec_cpu" (MB, MB, MB, %, %).
cat >"$WL_STAGE/measure.sh" <<'BODY'
set -euo pipefail
seconds=$1
scene=$2
rss() { awk '/^VmRSS:/ {print $2 / 1024}' "/proc/$q/status"; }
ticks() { awk '{print $14 + $15}' "/proc/$q/stat"; }
median() { sort -n | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : 0}'; }
# Samples RSS twice a second for $1 seconds into $2.rss, and the CPU of the span into $2.cpu.
sample() {
    local first t0
    first=$(ticks)
    t0=$(date +%s.%N)
    : >"$2.rss"
    for _ in $(seq $(($1 * 2))); do
        sleep 0.5
        rss >>"$2.rss"
    done
    awk -v d=$(($(ticks) - first)) -v hz="$(getconf CLK_TCK)" -v t0="$t0" -v t1="$(date +%s.%N)" \
        'BEGIN {printf "%.1f\n", 100 * d / hz / (t1 - t0)}' >"$2.cpu"
}
title_is() {
    if [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        xdotool search --all --pid "$q" --name "$1" >/dev/null 2>&1
    else
        has_title "$q" "$1"
    fi
}
if [ -z "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    source "$WL_BIN/lib.sh"
    if [ -z "${SWAYSOCK:-}" ]; then
        /usr/bin/python3 "$WL_BIN/mutter_keys.py" key Escape 2>/dev/null || true
        gnome_test_hook
    fi
fi
if [ "$scene" = screen ]; then
    "$WL_BIN/colour_window" --fullscreen --animate 204080 806040 >/dev/null 2>&1 &
else
    "$WL_BIN/colour_window" --animate 204080 806040 >/dev/null 2>&1 &
fi
win=$!
sleep 1.5
if [ "$scene" = window ] && [ -n "${SWAYSOCK:-}" ]; then
    swaymsg -q "[pid=$win] floating enable, resize set 800 600, move position 100 100"  # not tiled
fi
QUENLO_TEST_RESTORE_TOKEN=${WL_TOKEN:-} "$WL_BIN/quenlo_test_bed" >"$WL_TMP/cost.out" 2>"$WL_TMP/cost.err" &
q=$!
trap 'kill "$q" "$win" 2>/dev/null || true' EXIT
for _ in $(seq 100); do title_is 'Quenlo1.1' && break; sleep 0.1; done
sleep 3
sample 10 "$WL_TMP/idle"
gapplication action org.quenlo.Quenlo start
for _ in $(seq 50); do title_is 'Quenlo1.1（录制中...）' && break; sleep 0.1; done
title_is 'Quenlo1.1（录制中...）' || { echo "did not start: $(cat "$WL_TMP/cost.err")" >&2; exit 1; }
sleep 2
sample "$seconds" "$WL_TMP/rec"
title_is 'Quenlo1.1（录制中...）' || { echo "stopped early: $(cat "$WL_TMP/cost.err")" >&2; exit 1; }
gapplication action org.quenlo.Quenlo stop
echo "$(median <"$WL_TMP/idle.rss") $(median <"$WL_TMP/rec.rss") $(sort -n "$WL_TMP/rec.rss" | tail -n 1) $(cat "$WL_TMP/idle.cpu") $(cat "$WL_TMP/rec.cpu")"
BODY
chmod a+r "$WL_STAGE/measure.sh"

x11() {
    local work
    work=$(mktemp -d)
    mkfifo "$work/displayfd"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
    local xvfb=$!
    local display
    display=:$(head -n 1 "$work/displayfd")
    DISPLAY=$display openbox >/dev/null 2>&1 &
    local wm=$!
    sleep 1
    env -u WAYLAND_DISPLAY DISPLAY="$display" XDG_RUNTIME_DIR="$work" XDG_SESSION_TYPE=x11 \
        HOME="$work" WL_TMP="$work" WL_BIN="$WL_BIN" dbus-run-session -- bash "$WL_STAGE/measure.sh" "$seconds" "$scene"
    kill "$wm" "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}

row() {  # row NAME "idle rec recmax idlecpu reccpu" [X11 figures, for the ratios]
    read -r ir rr rm ic rc <<<"$2"
    if [ -n "${3:-}" ]; then
        read -r xir _ _ _ xrc <<<"$3"
        printf '| %s | %.0f MB | %.0f MB | %.0f MB | %s %% | %s %% | %.2f | %.2f |\n' "$1" "$ir" "$rr" "$rm" "$ic" "$rc" \
            "$(awk -v a="$ir" -v b="$xir" 'BEGIN {print a / b}')" "$(awk -v a="$rc" -v b="$xrc" 'BEGIN {print (b > 0) ? a / b : 0}')"
    else
        printf '| %s | %.0f MB | %.0f MB | %.0f MB | %s %% | %s %% | %s | %s |\n' "$1" "$ir" "$rr" "$rm" "$ic" "$rc" \
            "${4:--}" "${4:--}"
    fi
}

# A session that could not be measured says so in its row (its reason on stderr).
x=$(x11) || x=
s=$("$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/measure.sh" "$seconds" "$scene") || s=
g=$("$WL_SRC/gnome-session" bash "$WL_STAGE/measure.sh" "$seconds" "$scene") || g=
echo "Scene: $scene, $seconds s recorded."
echo "| session | idle RSS | recording RSS | largest | idle CPU | recording CPU | idle RSS / X11 | recording CPU / X11 |"
echo "|---|---|---|---|---|---|---|---|"
for r in "X11 (Xvfb, openbox)|$x" "sway 1.7|$s" "GNOME Shell 43|$g"; do
    name=${r%%|*}
    figures=${r#*|}
    if [ -z "$figures" ]; then
        echo "| $name | not measured | | | | | | |"
    elif [ "$name" = "X11 (Xvfb, openbox)" ]; then
        row "$name" "$figures" "" 1
    elif [ -z "$x" ]; then
        row "$name" "$figures"
    else
        row "$name" "$figures" "$x"
    fi
done
