#!/usr/bin/env bash
# The capture tick on an Xvfb with openbox: UI-thread time per tick over 100 ticks,
# then lateness over a 10-minute recording (1,200 ticks; --short skips it).
# Usage: bench/recording/ticks.sh [BUILD_DIR] [--short] [--tcp] [--size WxH] [--depth D]
#        [--scale PERCENT]
#   --tcp       connect over TCP (127.0.0.1:N): no shared memory, plain GetImage
#   --size WxH  the screen's size (default 1920x1080)
#   --depth D   the screen's depth (default 24; 16 and 30 convert every pixel)
#   --scale P   frames reduced to P% of the screen's size on the tick
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
shift || true
short=
tcp=
size=1920x1080
depth=24
scale=100
while [ $# -gt 0 ]; do
    case $1 in
    --short) short=1 ;;
    --tcp) tcp=1 ;;
    --size) size=$2; shift ;;
    --depth) depth=$2; shift ;;
    --scale) scale=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
source "$here/../../tests/e2e/lib.sh" "$build"
XVFB_SCREENS="-screen 0 ${size}x$depth" XVFB_LISTEN=${tcp:+-listen tcp -ac} start_x openbox
[ -n "$tcp" ] && export DISPLAY=127.0.0.1$DISPLAY
# Something that changes on screen, so the encoder has real work.
xterm -fa 'WenQuanYi Micro Hei Mono' -fs 10 -geometry 120x40+100+100 -e sh -c 'while :; do date; ls -la /usr/bin | head -n 30; sleep 0.2; done' &
E2E_PIDS+=($!)
sleep 1
echo "100 ticks:      $("$build/tick_bench" 100 "$scale")"
if [ -z "$short" ]; then
    echo "10 minutes:     $("$build/tick_bench" 1200 "$scale")"
fi
