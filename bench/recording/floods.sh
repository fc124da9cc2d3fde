#!/usr/bin/env bash
# Another X client floods the recorder's window while it records, on an Xvfb with openbox:
# per flood (kind, events a second asked; 0 = as fast as the server takes them), the events
# sent, the RSS before, at its peak during and after the flood, how long F3 takes to bring
# the save dialog, and the capture periods the GIF keeps against those recorded.
# Each flood on an X server and window manager of its own: a window manager still working
# through one flood's backlog would slow the next.
# Usage: bench/recording/floods.sh [BUILD_DIR] [SECONDS] [KIND:RATE...]
#   kinds: wmstate (WM_STATE changes), message (ClientMessages), synthetic (forged
#   Map/Unmap/Reparent/Destroy/PropertyNotify); WM=none runs them without a window manager
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
shift 2 || shift $#
if [ "${FLOOD_ONE:-}" = "" ]; then
    cases=("$@")
    [ ${#cases[@]} -gt 0 ] ||
        cases=(wmstate:10000 wmstate:20000 wmstate:100000 wmstate:0 message:100000 message:0 synthetic:0)
    echo "| flood | asked /s | sent | RSS before | peak during | after | F3 → dialog | periods kept / recorded |"
    echo "|---|---|---|---|---|---|---|---|"
    for c in "${cases[@]}"; do
        FLOOD_ONE=$c bash "$0" "$build" "$seconds" || echo "| ${c%%:*} | ${c#*:} | (failed) |"
    done
    exit 0
fi
source "$here/../../tests/e2e/lib.sh" "$build"
cc -O2 -o "$E2E_TMP/x_sender" "$here/../../tests/e2e/x_sender.c" -lxcb
start_x "${WM:-openbox}"
for c in "$FLOOD_ONE"; do
    kind=${c%%:*} rate=${c#*:}
    start_quenlo
    rss() { awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$QUENLO_PID/status"; }
    before=$(rss)
    xdotool key F2
    t0=$(date +%s.%N)
    sleep 0.5
    "$E2E_TMP/x_sender" flood "$kind" "$QUENLO_WIN" "$seconds" "$rate" >"$E2E_TMP/sent" &
    sender=$!
    peak=0
    while kill -0 "$sender" 2>/dev/null; do
        r=$(rss)
        [ "$r" -gt "$peak" ] && peak=$r
        sleep 0.2
    done
    after=$(rss)
    xdotool key F3
    t1=$(date +%s.%N)
    # A forged ReparentNotify among the synthetic events has openbox destroy the window, which
    # the program then makes anew: the main window is the one named as stopped.
    QUENLO_WIN=$(wait_window_of "$QUENLO_PID" "Quenlo1.1（已停止）" 120) || true
    if [ -n "$QUENLO_WIN" ] && d=$(wait_other_window 120); then
        latency=$(awk -v a="$t1" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f s", b - a}')
        xdotool windowmove --sync "$d" 700 300 2>/dev/null || true
        focus_window "$d"
        xdotool type --delay 20 "$E2E_TMP/flood.gif"
        xdotool key Return
        E2E_WAIT=60 wait_until test -s "$E2E_TMP/flood.gif" || true
        kept=$( (identify -format '%T\n' "$E2E_TMP/flood.gif" 2>/dev/null || true) | awk '{s += $1} END {printf "%d", s / 50}')
    else
        latency="> 120 s" kept="-"
    fi
    recorded=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%d", (b - a) / 0.5}')
    echo "| $kind | $rate | $(cat "$E2E_TMP/sent") | $before MB | $peak MB | $after MB | $latency | $kept / $recorded |"
done
