#!/usr/bin/env bash
# A recording on a machine too busy for it: frames2gif fed in real time (a frame every
# 500 ms) on one core shared with BUSY busy programs (default 12), then what the GIF kept:
# its frames, merges and peak RSS, and (colours.py --as-coded) the slots it plays for, SSIM
# and how exact the corpus's most common colours stayed in what was coded.
# Usage: bench/gif/overload.sh BUILD_DIR CORPUS_DIR [CORE] [OUT.gif]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
corpus=$2
core=${3:-3}
out=${4:-$(mktemp -u /tmp/overload.XXXXXX.gif)}
command -v stress >/dev/null || { echo "needs stress (Debian package stress)" >&2; exit 1; }
taskset -c "$core" stress --cpu "${BUSY:-12}" >/dev/null 2>&1 &
busy=$!
trap 'kill "$busy" 2>/dev/null || true' EXIT
sleep 1
taskset -c "$core" "$build/frames2gif" --realtime "$out" "$corpus"/f*.ppm
kill "$busy" 2>/dev/null || true
wait "$busy" 2>/dev/null || true
trap - EXIT
/usr/bin/python3 "$here/colours.py" --as-coded "$out" "$corpus" 3
