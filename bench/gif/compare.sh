#!/usr/bin/env bash
# Records screen content on a virtual 1920x1080 display at 2 fps, then encodes it with
# frames2gif and with ffmpeg (palettegen stats_mode=diff + paletteuse diff_mode=rectangle,
# bayer dither) + gifsicle -O3, and prints bytes, CPU time and SSIM of both.
# Usage: bench/gif/compare.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-$(mktemp -d /var/tmp/quenlo-bench.XXXXXX)}
mkdir -p "$work"
frames=40

pkgs=(ffmpeg gifsicle python3-pil xvfb xterm openbox xdotool imagemagick x11-xserver-utils
    fonts-dejavu-core)
missing=()
for p in "${pkgs[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] ||
        missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ -x "$build/frames2gif" ] || { echo "build frames2gif first (cmake --build $build)" >&2; exit 1; }

export DISPLAY=:77
Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
openbox >/dev/null 2>&1 &
sleep 1

capture() {  # capture DIR: $frames screenshots at 2 fps
    mkdir -p "$1"
    for i in $(seq -f %03g 0 $((frames - 1))); do
        local start
        start=$(date +%s%N)
        import -window root -depth 8 "ppm:$1/f$i.ppm"
        local left=$(((500000000 - ($(date +%s%N) - start)) / 1000000))
        [ $left -gt 0 ] && sleep "0.$(printf %03d $left)"
    done
}

close_all() {
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        xdotool windowkill "$w" 2>/dev/null || true
    done
    sleep 0.5
}

xsetroot -solid '#2e5c8a'

# 1. Terminal work: a full-screen terminal typing and listing.
if [ ! -f "$work/terminal/f039.ppm" ]; then
    xterm -geometry 211x61+0+0 -fa 'DejaVu Sans Mono' -fs 11 -bg '#1e1e1e' -fg '#d0d0d0' &
    sleep 1.5
    (
        for cmd in "ls -la /usr/share | head -40" "cat /etc/services | head -60" \
            "dpkg -l | head -50" "uname -a; df -h; free -m" "seq 1 200 | paste - - - - - - - -"; do
            xdotool type --delay 70 "$cmd"
            xdotool key Return
            sleep 1.5
        done
    ) &
    typer=$!
    capture "$work/terminal"
    kill $typer 2>/dev/null || true
    close_all
fi

# 2. Windows and small apps moving on a desktop.
if [ ! -f "$work/windows/f039.ppm" ]; then
    convert-im6.q16 logo: -resize 50% "$work/logo.png"
    convert-im6.q16 -size 300x200 xc:'#f0f0f0' -fill '#3050c0' -draw 'rectangle 20,20 280,60' \
        -fill black -pointsize 18 -annotate +30+100 'Save changes?' \
        -fill '#d0d0d0' -draw 'rectangle 40,140 130,180' -draw 'rectangle 170,140 260,180' \
        "$work/dialog.png"
    xterm -geometry 80x24+100+100 -fa 'DejaVu Sans Mono' -fs 10 -bg white -fg black &
    xterm -geometry 70x20+900+300 -fa 'DejaVu Sans Mono' -fs 10 -bg '#002b36' -fg '#93a1a1' &
    display -geometry +1200+80 "$work/logo.png" &
    display -geometry +300+650 "$work/dialog.png" &
    sleep 2
    (
        ids=($(xdotool search --onlyvisible --name . 2>/dev/null))
        for step in $(seq 0 60); do
            for n in "${!ids[@]}"; do
                if [ $(((step / 10 + n) % 3)) -eq 0 ]; then
                    xdotool windowmove "${ids[$n]}" $((100 + (step * 23 + n * 300) % 1300)) \
                        $((80 + (step * 11 + n * 170) % 600)) 2>/dev/null || true
                fi
            done
            [ $((step % 7)) -eq 0 ] && xdotool type --delay 30 "echo step $step" && xdotool key Return
            sleep 0.3
        done
    ) &
    mover=$!
    capture "$work/windows"
    kill $mover 2>/dev/null || true
    close_all
fi

# 3. Photo-like and gradient scenes, a window dragged over them.
if [ ! -f "$work/photo/f039.ppm" ]; then
    convert-im6.q16 -size 1920x1080 plasma:fractal -blur 0x2 "$work/plasma.png"
    convert-im6.q16 -size 1920x1080 radial-gradient:'#ffd080'-'#102060' \
        \( rose: -resize 800x530 \) -gravity center -composite "$work/gradient.png"
    display -geometry +0+0 -backdrop "$work/plasma.png" &
    viewer=$!
    sleep 2
    xterm -geometry 60x15+200+200 -fa 'DejaVu Sans Mono' -fs 10 &
    sleep 1
    (
        term=$(xdotool search --onlyvisible --class xterm | head -1)
        for step in $(seq 0 40); do
            xdotool windowmove "$term" $((200 + step * 30)) $((200 + step * 12)) 2>/dev/null || true
            if [ "$step" -eq 20 ]; then
                kill $viewer 2>/dev/null || true
                display -geometry +0+0 -backdrop "$work/gradient.png" &
                sleep 1
                xdotool windowraise "$term" 2>/dev/null || true
            fi
            sleep 0.4
        done
    ) &
    mover=$!
    capture "$work/photo"
    kill $mover 2>/dev/null || true
    close_all
fi

# 4. Every pixel changes in every frame: a fractal zoom (rendered, not captured).
if [ ! -f "$work/zoom/f039.ppm" ]; then
    mkdir -p "$work/zoom"
    ffmpeg -v error -f lavfi -i mandelbrot=size=1920x1080:rate=2 -frames:v $frames \
        -start_number 0 "$work/zoom/f%03d.ppm"
fi

kill $xvfb 2>/dev/null || true
/usr/bin/python3 "$here/compare.py" "$build/frames2gif" "$work" terminal windows photo zoom
