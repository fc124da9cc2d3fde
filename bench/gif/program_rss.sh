#!/usr/bin/env bash
# Peak memory of the running program (capture, snapshot ring, encoder) on a virtual screen
# of the given size while a video plays full-screen: tick_bench records TICKS frames under
# /usr/bin/time. Usage: bench/gif/program_rss.sh [BUILD_DIR] [WxH] [TICKS] [VIDEO] [PERCENT]
# (defaults: build, 3840x2160, 80, a pan over a photo made with ffmpeg, frames at full size).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
size=${2:-3840x2160}
ticks=${3:-80}
video=${4:-}
scale=${5:-100}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
w=${size%x*}
h=${size#*x}
if [ -z "$video" ]; then
    video=$work/clip.mkv
    ffmpeg -v error -y -loop 1 -i /usr/share/backgrounds/gnome/adwaita-l.webp -t 30 -vf \
        "scale=$((w * 2)):-2,zoompan=z='1.2+0.002*on':x='iw/2-(iw/zoom/2)+on*2':y='ih/2-(ih/zoom/2)':d=1:s=${w}x${h}:fps=10,format=yuv420p" \
        -c:v libx264 -preset veryfast -crf 20 "$video"
fi
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
pids+=($!)
DISPLAY=:$(head -1 "$work/displayfd")
export DISPLAY XDG_RUNTIME_DIR=$work
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
ffplay -v error -an -noborder -left 0 -top 0 -x "$w" -y "$h" -loop 0 "$video" &
pids+=($!)
sleep 2
/usr/bin/time -f 'peak_rss_mb=%M' "$build/tick_bench" "$ticks" "$scale" 2>"$work/time.txt"
awk -F= '/peak_rss_mb/ {printf "peak_rss_mb=%.1f\n", $2 / 1024}' "$work/time.txt"
