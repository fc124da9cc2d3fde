#!/usr/bin/env bash
# Regenerates the committed artwork: the contact badge (badge.png) and the PNG
# renders of the application icon from icons/org.quenlo.Quenlo.svg.
# Needs ImageMagick 6 (convert-im6.q16), rsvg-convert (librsvg2-bin) and
# fonts-wqy-microhei. The build never runs this; it uses the committed files.
set -euo pipefail
cd "$(dirname "$0")"

im=convert-im6.q16   # plain `convert` may not be ImageMagick
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
app_id=org.quenlo.Quenlo
for tool in "$im" rsvg-convert; do
    command -v "$tool" >/dev/null || { echo "make-artwork: $tool is missing" >&2; exit 1; }
done
[ -f "$font" ] || { echo "make-artwork: $font is missing (fonts-wqy-microhei)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# No timestamps or other ancillary chunks, so a rerun gives the same bytes.
png_opts=(-strip -define "png:exclude-chunks=date,time")

# --- Contact badge, 77 x 22, 64 colours --------------------------------------
# Shapes are drawn at 4x and scaled down for smooth edges; the text is drawn at
# the final size, where FreeType's hinting keeps the strokes sharp.
s=4
"$im" -size $((77 * s))x$((22 * s)) xc:none \
    \( -size $((77 * s))x$((22 * s)) gradient:'#3aa4f5-#1766bd' \) \
    \( -size $((77 * s))x$((22 * s)) xc:black -fill white \
       -draw "roundrectangle 0,0 $((77 * s - 1)),$((22 * s - 1)) $((5 * s)),$((5 * s))" \) \
    -delete 0 -alpha off -compose CopyOpacity -composite -compose Over \
    -fill none -stroke '#0f4f96' -strokewidth $s \
    -draw "roundrectangle $((s / 2)),$((s / 2)) $((77 * s - 1 - s / 2)),$((22 * s - 1 - s / 2)) $((5 * s)),$((5 * s))" \
    -stroke none -fill white \
    -draw "roundrectangle $((4 * s)),$((4 * s)) $((20 * s)),$((15 * s)) $((3 * s)),$((3 * s))" \
    -draw "polygon $((7 * s)),$((14 * s)) $((12 * s)),$((14 * s)) $((6 * s)),$((19 * s))" \
    -fill '#1f74cc' \
    -draw "circle $((8 * s)),$((19 * s / 2)) $((8 * s + 5)),$((19 * s / 2))" \
    -draw "circle $((12 * s)),$((19 * s / 2)) $((12 * s + 5)),$((19 * s / 2))" \
    -draw "circle $((16 * s)),$((19 * s / 2)) $((16 * s + 5)),$((19 * s / 2))" \
    -filter box -resize 77x22 \
    -font "$font" -pointsize 12 -fill '#0d4a8c' -annotate +24+16 '联系作者' \
    -fill white -annotate +23+15 '联系作者' \
    "$tmp/badge-rgba.png"

# Exactly 64 colours, transparent corners as one of them. The quantizer merges
# close colours, so it is asked for more until 64 distinct ones come out.
"$im" "$tmp/badge-rgba.png" -channel A -threshold 50% +channel "$tmp/badge-cut.png"
for ask in $(seq 64 128); do
    "$im" "$tmp/badge-cut.png" -dither None -colors "$ask" "${png_opts[@]}" PNG8:"$tmp/badge.png"
    [ "$(identify -format %k "$tmp/badge.png")" -lt 64 ] || break
done
got=$(identify -format %k "$tmp/badge.png")
[ "$got" -eq 64 ] || { echo "make-artwork: badge came out with $got colours, not 64" >&2; exit 1; }
mv "$tmp/badge.png" badge.png

# --- Application icon renders -------------------------------------------------
for n in 16 32 48 64 128 256; do
    mkdir -p "icons/${n}x${n}"
    rsvg-convert -w "$n" -h "$n" "icons/$app_id.svg" -o "$tmp/icon.png"
    "$im" "$tmp/icon.png" "${png_opts[@]}" PNG32:"icons/${n}x${n}/$app_id.png"
done
echo "make-artwork: badge.png and icons/*/$app_id.png written"
