#!/usr/bin/env bash
# The capture tick on Wayland, where the snapshot is copied out of the newest buffer PipeWire's
# thread kept: UI-thread time per tick over 100 ticks (`tick_bench 100`) on a headless sway
# 1.7 and on GNOME Shell 43, each 1920x1080 with a window that changes 20 times a second.
# Usage: bench/recording/wayland_ticks.sh [BUILD_DIR] [TICKS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
ticks=${2:-100}
source "$here/../../tests/wayland/stage.sh" "$build"
cp "$build/tick_bench" "$WL_STAGE/"
cat >"$WL_STAGE/bench.sh" <<'BODY'
set -euo pipefail
/usr/bin/python3 "$WL_BIN/mutter_keys.py" key Escape 2>/dev/null || true
"$WL_BIN/colour_window" --fullscreen --animate 204080 806040 >/dev/null 2>&1 &
win=$!
sleep 1.5
QUENLO_TEST_RESTORE_TOKEN=${WL_TOKEN:-} "$WL_BIN/tick_bench" "$1" 2>"$WL_TMP/bench.err" || cat "$WL_TMP/bench.err" >&2
kill "$win"
BODY
chmod a+r "$WL_STAGE/bench.sh"
echo "sway:  $("$WL_SRC/sway-session" "$WL_SHIM" bash "$WL_STAGE/bench.sh" "$ticks")"
echo "GNOME: $("$WL_SRC/gnome-session" bash "$WL_STAGE/bench.sh" "$ticks")"
