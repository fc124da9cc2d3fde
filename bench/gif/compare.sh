#!/usr/bin/env bash
# Records real X clients on a virtual display at 2 fps (40 frames per corpus, at each size
# asked for), then encodes every corpus with frames2gif, the ffmpeg + gifsicle chain (sierra
# and bayer dither) and gifski, and prints bytes, CPU time and SSIM of each (compare.py).
# Usage: bench/gif/compare.sh [BUILD_DIR] [WORK_DIR]
# Environment: SIZES (default "1920x1080 3840x2160"), CORPORA (default
# "terminal desktop browser editor apps video noise"; also sheet pdf vim plot photo, with VIMBG,
# VIMSRC and PHOTO to vary the last two), CPUS (cores to pin the encoders to, default 2,3),
# GIFSKI (a gifski binary; when unset, the npm package is fetched into WORK_DIR),
# RECORD_ONLY=1 stops after recording.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=${2:-$(mktemp -d /var/tmp/quenlo-bench.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
frames=40
sizes=${SIZES:-1920x1080 3840x2160}
corpora=${CORPORA:-terminal desktop browser editor apps video noise}

pkgs=(ffmpeg gifsicle python3-pil xvfb xterm openbox xdotool imagemagick x11-xserver-utils
    fonts-dejavu-core zenity adwaita-icon-theme breeze chromium geany gtk-3-examples gnumeric mupdf
    vim gnuplot-x11 feh)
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

# gifski is no Debian package; its npm package carries a Linux binary.
if [ -z "${GIFSKI:-}" ]; then
    GIFSKI=$work/npm/node_modules/gifski/bin/debian/gifski
    if [ ! -x "$GIFSKI" ] && command -v npm >/dev/null; then
        mkdir -p "$work/npm"
        (cd "$work/npm" && npm install --silent --no-audit --no-fund gifski@1.7.1 >/dev/null) ||
            true
    fi
    [ -x "$GIFSKI" ] || GIFSKI=
fi
export GIFSKI

pids=()
stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    pids=()
}
trap stop_all EXIT

start_display() {  # start_display WxH: Xvfb on a free display number, with openbox
    local fifo
    fifo=$(mktemp -u "$work/displayfd.XXXXXX")
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    pids+=($!)
    DISPLAY=:$(head -1 "$fifo")
    export DISPLAY
    rm -f "$fifo"
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
}

capture() {  # capture DIR WxH: $frames grabs at 2 fps, without the pointer
    mkdir -p "$1"
    ffmpeg -v error -y -f x11grab -draw_mouse 0 -framerate 2 -video_size "$2" -i "$DISPLAY" \
        -frames:v $frames -start_number 0 "$1/f%03d.ppm"
}

close_all() {
    local w
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        xdotool windowkill "$w" 2>/dev/null || true
    done
    sleep 0.5
}

fill_screen() {  # CLASS W H: the newest window of CLASS covers the screen
    local win
    win=$(xdotool search --onlyvisible --class "$1" | tail -1)
    xdotool windowsize "$win" "$2" "$3" windowmove "$win" 0 0 2>/dev/null || true
    sleep 1
}

capture_then_close() {  # DIR WxH DRIVER_PID: capture, stop what drives the clients, close them
    capture "$1" "$2"
    kill "$3" 2>/dev/null || true
    close_all
}

# Terminal work: a maximised xterm with anti-aliased TrueType text, typing and scrolling.
record_terminal() {  # DIR W H SCALE
    xterm -maximized -fa 'DejaVu Sans Mono' -fs $((11 * $4)) -bg '#1e1e1e' -fg '#d0d0d0' &
    pids+=($!)
    sleep 1.5
    (
        for cmd in "ls -la --color=always /usr/share | head -70" \
            "grep --color=always -n the /usr/share/common-licenses/GPL-3 | head -90" \
            "dpkg -l | head -60" "uname -a; df -h; free -m" "seq 1 300 | paste - - - - - - - -"; do
            xdotool type --delay 60 "$cmd"
            xdotool key Return
            sleep 1.2
        done
    ) &
    capture_then_close "$1" "$2x$3" $!
}

wallpaper() {  # W H: a photo scaled to the screen
    [ -f "$work/wall-$1.png" ] ||
        ffmpeg -v error -y -i /usr/share/wallpapers/Next/contents/images/5120x2880.png \
            -vf "scale=$1:$2" "$work/wall-$1.png"
}

icons() {  # SCALE: 120 colour icons in one picture
    [ -f "$work/icons-$1.png" ] && return
    local files
    mapfile -t files < <(find /usr/share/icons -path '*48x48/*' -name '*.png' \
        ! -name '*symbolic*' | sort | head -120)
    montage-im6.q16 "${files[@]}" -background '#f6f5f4' -tile 12x10 \
        -geometry "$((48 * $1))x$((48 * $1))+$((6 * $1))+$((6 * $1))" "$work/icons-$1.png"
}

# A desktop: gradient wallpaper, GTK dialogs with icons and anti-aliased text, a terminal,
# windows moving and the desktop menu opening.
record_desktop() {  # DIR W H SCALE
    wallpaper "$2" "$3"
    display -window root "$work/wall-$2.png" 2>/dev/null || true
    icons "$4"
    display -geometry +$((900 * $4))+$((420 * $4)) "$work/icons-$4.png" &
    pids+=($!)
    export GDK_SCALE=$4
    xterm -geometry 80x24+$((100 * $4))+$((100 * $4)) -fa 'DejaVu Sans' -fs $((10 * $4)) \
        -bg white -fg black &
    pids+=($!)
    zenity --file-selection --filename=/usr/share/icons/Adwaita/ >/dev/null 2>&1 &
    pids+=($!)
    zenity --color-selection >/dev/null 2>&1 &
    pids+=($!)
    zenity --list --title Packages --column Name --column Size --width 500 --height 400 \
        xterm 1.2M openbox 800K zenity 300K ffmpeg 3.1M >/dev/null 2>&1 &
    pids+=($!)
    unset GDK_SCALE
    sleep 3
    (
        ids=($(xdotool search --onlyvisible --name . 2>/dev/null))
        for step in $(seq 0 60); do
            for n in "${!ids[@]}"; do
                if [ $(((step / 10 + n) % 4)) -eq 0 ]; then
                    xdotool windowmove "${ids[$n]}" $(($4 * (60 + (step * 23 + n * 300) % 1100))) \
                        $(($4 * (60 + (step * 11 + n * 170) % 500))) 2>/dev/null || true
                fi
            done
            if [ $((step % 9)) -eq 4 ]; then
                # openbox's desktop menu on a right click on the wallpaper
                xdotool mousemove $(($2 - 300 * $4)) $(($3 - 300 * $4)) click 3
                sleep 0.4
                xdotool key Down Down Right
                sleep 0.6
                xdotool mousemove $(($2 - 60)) 40 click 1  # a click on the wallpaper closes it
            fi
            sleep 0.3
        done
    ) &
    local mover=$!
    capture "$1" "$2x$3"
    kill $mover 2>/dev/null || true
    close_all
}

# A browser page: headings, a table, code, photos and long anti-aliased text, scrolled by
# the wheel and by pages.
record_browser() {  # DIR W H SCALE
    wallpaper "$2" "$3"
    icons "$4"
    local page=$work/page-$2.html
    {
        printf '<!doctype html><html><head><meta charset="utf-8"><style>'
        printf 'body{font-family:DejaVu Sans,sans-serif;margin:0;color:#222;line-height:1.5}'
        printf 'header{background:#1c5d99;color:#fff;padding:16px 40px;font-size:28px}'
        printf 'main{max-width:1000px;margin:20px auto;padding:0 20px}'
        printf 'pre{background:#f4f4f4;border:1px solid #ddd;padding:8px}'
        printf 'img{max-width:100%%;border-radius:6px}a{color:#0b63c4}</style></head><body>'
        printf '<header>Terminal questions, answered</header><main>'
        printf '<img src="file://%s"><pre>$ ls -la --color=always | head\n' "$work/wall-$2.png"
        printf 'drwxr-xr-x  2 root root 4096 Dec 25 README.md</pre>'
        printf '<img src="file://%s">' "$work/icons-$4.png"
        sed -e '1,/<body/d' -e '/<\/body>/,$d' /usr/share/doc/xterm/xterm.faq.html
        printf '</main></body></html>'
    } >"$page"
    chromium --no-sandbox --no-first-run --disable-gpu --disable-features=Translate \
        --user-data-dir="$work/chromium-$2" --force-device-scale-factor="$4" \
        --window-position=0,0 --window-size="$2,$3" "file://$page" >/dev/null 2>&1 &
    pids+=($!)
    sleep 5
    (
        xdotool mousemove $(($2 / 2)) $(($3 / 2))
        for step in $(seq 0 50); do
            if [ $((step % 6)) -eq 5 ]; then
                xdotool key Page_Down
            else
                xdotool click --repeat 3 5
            fi
            sleep 0.4
        done
    ) &
    local scroller=$!
    capture "$1" "$2x$3"
    kill $scroller 2>/dev/null || true
    close_all
}

# A code editor (GTK, syntax colours): C++ typed in, scrolled, a menu opened.
record_editor() {  # DIR W H SCALE
    local src=$work/editor-$2.cpp
    cp "$here/../../platform/gif/lzw.cpp" "$src"
    GDK_SCALE=$4 geany -i -c "$work/geany-$2" "$src" >/dev/null 2>&1 &
    pids+=($!)
    sleep 3
    fill_screen geany "$2" "$3"
    (
        xdotool key ctrl+End Return
        xdotool type --delay 50 'int sum(const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }'
        xdotool key Return
        for step in $(seq 0 12); do
            xdotool key ctrl+Home
            for _ in $(seq 0 $step); do xdotool key Page_Down; done
            sleep 0.5
            [ $((step % 5)) -eq 2 ] && { xdotool key alt+e; sleep 0.8; xdotool key Escape; }
        done
    ) &
    capture_then_close "$1" "$2x$3" $!
}

# A GTK desktop on a flat background: the widget factory (menus, buttons, sliders, lists),
# dialogs, windows moved, menus opened.
record_apps() {  # DIR W H SCALE
    export GDK_SCALE=$4
    gtk3-widget-factory >/dev/null 2>&1 &
    pids+=($!)
    zenity --file-selection --filename=/usr/share/doc/ >/dev/null 2>&1 &
    pids+=($!)
    zenity --question --text 'Overwrite the file?' >/dev/null 2>&1 &
    pids+=($!)
    xterm -geometry 70x20+$((60 * $4))+$((500 * $4)) -fa 'DejaVu Sans Mono' -fs $((10 * $4)) \
        -bg white -fg black -e 'top -d 1' &
    pids+=($!)
    unset GDK_SCALE
    sleep 3
    (
        ids=($(xdotool search --onlyvisible --name . 2>/dev/null))
        factory=$(xdotool search --onlyvisible --class gtk3-widget-factory | head -1)
        for step in $(seq 0 40); do
            case $((step % 8)) in
            1) xdotool windowactivate "$factory" key F10 2>/dev/null || true ;;
            2) xdotool key Down Down ;;
            3) xdotool key Escape Escape ;;
            5) xdotool mousemove $(($2 - 200 * $4)) $(($3 - 200 * $4)) click 3 ;;
            6) xdotool key Down Down Right ;;
            7) xdotool key Escape Escape ;;
            *)
                n=$((step % ${#ids[@]}))
                xdotool windowmove "${ids[$n]}" $(($4 * (40 + (step * 37) % 900))) \
                    $(($4 * (40 + (step * 19) % 400))) 2>/dev/null || true
                ;;
            esac
            sleep 0.5
        done
    ) &
    local mover=$!
    capture "$1" "$2x$3"
    kill $mover 2>/dev/null || true
    close_all
}

# Video: a slow pan and zoom over a photo, compressed as video is, played by ffplay, with a
# terminal window moved over it.
record_video() {  # DIR W H SCALE
    local clip=$work/clip-$2.mkv
    if [ ! -f "$clip" ]; then
        ffmpeg -v error -y -loop 1 -i /usr/share/backgrounds/gnome/adwaita-l.webp -t 30 -vf \
            "scale=$(($2 * 2)):-2,zoompan=z='1.2+0.002*on':x='iw/2-(iw/zoom/2)+on*2':y='ih/2-(ih/zoom/2)':d=1:s=$2x$3:fps=10,format=yuv420p" \
            -c:v libx264 -preset veryfast -crf 20 "$clip"
    fi
    ffplay -v error -an -noborder -left 0 -top 0 -x "$2" -y "$3" -loop 0 "$clip" &
    pids+=($!)
    sleep 2
    xterm -geometry 60x15+$((200 * $4))+$((200 * $4)) -fa 'DejaVu Sans Mono' -fs $((10 * $4)) &
    pids+=($!)
    sleep 1
    (
        term=$(xdotool search --onlyvisible --class xterm | head -1)
        for step in $(seq 0 40); do
            xdotool windowmove "$term" $(($4 * (200 + step * 20))) $(($4 * (200 + step * 8))) \
                2>/dev/null || true
            sleep 0.4
        done
    ) &
    local mover=$!
    capture "$1" "$2x$3"
    kill $mover 2>/dev/null || true
    close_all
}

# A spreadsheet (Gnumeric): a sheet of figures and formulas, the cursor moved, cells typed,
# pages scrolled.
record_sheet() {  # DIR W H SCALE
    local csv=$work/sheet.csv
    [ -f "$csv" ] || python3 -c '
import random
random.seed(7)
print("Region,Item,Units,Price,Total,Margin,Owner,Date")
for i in range(400):
    u = random.randint(1, 900)
    p = round(random.uniform(0.5, 250), 2)
    print("%s,%s,%d,%.2f,%.2f,%d%%,%s,2026-%02d-%02d" % (random.choice(["North", "South", "East", "West"]),
          random.choice(["Bolts", "Nuts", "Gears", "Springs", "Valves"]), u, p, u * p,
          random.randint(3, 60), random.choice(["Ana", "Bo", "Cy", "Di"]), 1 + i % 12, 1 + i % 28))
' >"$csv"
    GDK_SCALE=$4 gnumeric --no-splash "$csv" >/dev/null 2>&1 &
    pids+=($!)
    sleep 5
    fill_screen gnumeric "$2" "$3"
    (
        for step in $(seq 0 30); do
            case $((step % 6)) in
            0) xdotool key Page_Down ;;
            1) xdotool key Right Right Down ;;
            2) xdotool type --delay 40 '=C2*D2'; xdotool key Return ;;
            3) xdotool key ctrl+b ;;
            4) xdotool key Down Down Down ;;
            *) xdotool key Page_Up ;;
            esac
            sleep 0.6
        done
    ) &
    capture_then_close "$1" "$2x$3" $!
}

# A document viewer (MuPDF) paging through a PDF of text, tables and a picture, zoomed in
# and out.
record_pdf() {  # DIR W H SCALE
    local pdf=$work/doc.pdf
    if [ ! -f "$pdf" ]; then
        wallpaper 1920 1080
        {
            printf '<!doctype html><html><head><meta charset="utf-8"></head><body style="font-family:DejaVu Serif">'
            printf '<img src="file://%s" style="width:60%%">' "$work/wall-1920.png"
            sed -e '1,/<body/d' -e '/<\/body>/,$d' /usr/share/doc/xterm/xterm.faq.html
            printf '</body></html>'
        } >"$work/doc.html"
        chromium --headless --no-sandbox --disable-gpu --no-first-run \
            --user-data-dir="$work/chromium-pdf" --print-to-pdf="$pdf" "file://$work/doc.html" \
            >/dev/null 2>&1 || true
    fi
    mupdf -r $((96 * $4)) "$pdf" >/dev/null 2>&1 &
    pids+=($!)
    sleep 2
    fill_screen mupdf "$2" "$3"
    (
        for step in $(seq 0 30); do
            case $((step % 7)) in
            3) xdotool key plus ;;
            5) xdotool key minus ;;
            *) xdotool key space ;;
            esac
            sleep 0.6
        done
    ) &
    capture_then_close "$1" "$2x$3" $!
}

# A dark editor: vim with its syntax colours in a 256-colour xterm on #1c1c1c (VIMBG), a
# file paged through and a line typed in.
record_vim() {  # DIR W H SCALE
    local src=$work/vim-${VIMFILE:-lzw}.c
    cp "${VIMSRC:-$here/../../platform/gif/lzw.cpp}" "$src"
    xterm -maximized -fa 'DejaVu Sans Mono' -fs $((11 * $4)) -bg "${VIMBG:-#1c1c1c}" \
        -fg '#bcbcbc' -tn xterm-256color -e vim -N -u NONE \
        -c 'syntax on' -c 'set number cursorline' -c 'hi LineNr ctermfg=242' "$src" &
    pids+=($!)
    sleep 2
    (
        for step in $(seq 0 30); do
            case $((step % 5)) in
            2) xdotool type --delay 40 'Oint answer = 42; // typed'; xdotool key Escape ;;
            4) xdotool key ctrl+u ;;
            *) xdotool key ctrl+d ;;
            esac
            sleep 0.6
        done
    ) &
    capture_then_close "$1" "$2x$3" $!
}

# Plots: gnuplot redrawing two curves, a grid and a legend as they move.
record_plot() {  # DIR W H SCALE
    gnuplot -e "set term x11 size $2,$3 font 'DejaVu Sans,$((11 * $4))'; set grid;
        do for [t=0:400] { plot [0:20] sin(x+t*0.2)*exp(-x/15) lw 2 title 'damped',
        cos(x*0.7-t*0.1) lw 2 title 'carrier'; pause 0.15 }" >/dev/null 2>&1 &
    local plotter=$!
    pids+=($plotter)
    sleep 2
    local win
    win=$(xdotool search --onlyvisible --class gnuplot | tail -1)
    xdotool windowmove "$win" 0 0 2>/dev/null || true
    capture "$1" "$2x$3"
    # Its loop would open a new window for the next corpus to record: gnuplot first.
    kill "$plotter" 2>/dev/null || true
    wait "$plotter" 2>/dev/null || true
    close_all
}

# Photos beside text: a photo in an image viewer on the left half, a terminal scrolling on
# the right.
record_photo() {  # DIR W H SCALE
    local pic=$work/photo-$2.png
    # As a PNG: feh would convert a WebP into a file in the current folder.
    [ -f "$pic" ] || ffmpeg -v error -y -i "${PHOTO:-/usr/share/backgrounds/gnome/adwaita-l.webp}" \
        -vf "scale=$(($2 / 2)):$3:force_original_aspect_ratio=increase,crop=$(($2 / 2)):$3" "$pic"
    feh -g "$(($2 / 2))x$3+0+0" "$pic" >/dev/null 2>&1 &
    pids+=($!)
    xterm -geometry 90x50+$(($2 / 2))+0 -fa 'DejaVu Sans Mono' -fs $((11 * $4)) \
        -bg '#1e1e1e' -fg '#d0d0d0' &
    pids+=($!)
    sleep 2
    (
        for cmd in "ls -la --color=always /usr/share | head -70" "dmesg | head -50" \
            "seq 1 300 | paste - - - - - -"; do
            xdotool type --delay 60 "$cmd"
            xdotool key Return
            sleep 1.5
        done
    ) &
    capture_then_close "$1" "$2x$3" $!
}

# Full-screen noise: every pixel a new random colour in every frame (written, not captured:
# no client paints this fast, and it is the encoder's worst case).
record_noise() {  # DIR W H SCALE
    mkdir -p "$1"
    for i in $(seq -f %03g 0 $((frames - 1))); do
        { printf 'P6\n%d %d\n255\n' "$2" "$3"; head -c $(($2 * $3 * 3)) /dev/urandom; } \
            >"$1/f$i.ppm"
    done
}

names=()
for size in $sizes; do
    w=${size%x*}
    h=${size#*x}
    scale=$((w / 1920))
    [ "$scale" -ge 1 ] || scale=1
    started=
    for c in $corpora; do
        dir=$work/$c-$h
        names+=("$c-$h")
        [ -f "$dir/f$(printf %03d $((frames - 1))).ppm" ] && continue
        if [ -z "$started" ] && [ "$c" != noise ]; then
            start_display "$size"
            started=1
        fi
        [ "$c" = noise ] || xsetroot -solid '#2e5c8a'
        "record_$c" "$dir" "$w" "$h" "$scale"
    done
    stop_all
done
[ -n "${RECORD_ONLY:-}" ] && exit 0
/usr/bin/python3 "$here/compare.py" "$build/frames2gif" "$work" "${names[@]}"
