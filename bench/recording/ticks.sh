#!/usr/bin/env bash
# The capture tick on a 1920x1080 Xvfb with openbox: UI-thread time per tick over
# 100 ticks, then lateness over a 10-minute recording (1,200 ticks; --short skips it).
# Usage: bench/recording/ticks.sh [BUILD_DIR] [--short]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
source "$here/../../tests/e2e/lib.sh" "$build"
start_x openbox
# Something that changes on screen, so the encoder has real work.
xterm -fa 'WenQuanYi Micro Hei Mono' -fs 10 -geometry 120x40+100+100 -e sh -c 'while :; do date; ls -la /usr/bin | head -n 30; sleep 0.2; done' &
E2E_PIDS+=($!)
sleep 1
echo "100 ticks:      $("$build/tick_bench" 100)"
if [ "${2:-}" != --short ]; then
    echo "10 minutes:     $("$build/tick_bench" 1200)"
fi
