"""Checks of the frames' part and size for the frame-shape test (Debian's python3, Pillow).
  screen OUT.png W H        a screen of text and UI at W x H (different on each half)
  part GIF REF.png X Y W H [PX PY]
                            the share of pixels, in every frame but the last, off by more
                            than 24 (the mean of the three channels) from REF's part
                            WxH+X+Y, then the share with any one channel off by more than 24;
                            with PX PY (where the pointer is, in the frame), those two outside
                            the 32x32 around it, then the fewest pixels off inside it
  ssim GIF REF.png WORK     the first frame's SSIM against a Lanczos reduction of REF to the
                            GIF's size, and the same for ffmpeg's Lanczos + palette chain
                            (+ gifsicle -O3): "ours chain"; then the two against ffmpeg's own
                            Lanczos reduction (for the record: it differs from the textbook
                            filter in red and blue, and the chain's frames are made with it)
The reference is ImageMagick's Lanczos (-filter Lanczos -resize), the textbook Lanczos-3
that neither side's output is made with."""
import os
import subprocess
import sys

import numpy
from PIL import Image, ImageDraw, ImageFont, ImageSequence

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


def screen(out, w, h):
    im = Image.new("RGB", (w, h), (250, 250, 248))
    d = ImageDraw.Draw(im)
    font = ImageFont.truetype(FONT, 13)
    words = "int main ( argc , argv ) { return quenlo :: record ( 500 ms ) ; } // frames".split()
    for half, tint in ((0, (30, 90, 200)), (1, (200, 60, 40))):
        x0 = half * w // 2
        d.rectangle([x0, 0, x0 + w // 2 - 1, 28], fill=tint)
        d.text((x0 + 10, 6), "Menu  File  Edit  View  %s" % ("LEFT" if half == 0 else "RIGHT"),
               font=font, fill=(255, 255, 255))
        for row in range(40, h - 20, 17):
            line = " ".join(words[(row + i + half) % len(words)] for i in range(18))
            d.text((x0 + 12, row), "%4d  %s" % (row // 17, line), font=font,
                   fill=(20, 20, 20) if row % 3 else tint)
        for i in range(6):
            bx = x0 + w // 2 - 420 + i * 60
            d.rectangle([bx, 80, bx + 44, 104], outline=(90, 90, 90), fill=(220, 220, 225))
            d.text((bx + 6, 85), "Ok%d" % i, font=font, fill=(0, 0, 0))
    im.save(out)


def frames(gif):
    with Image.open(gif) as im:
        return [numpy.asarray(f.convert("RGB"), dtype=numpy.int16) for f in ImageSequence.Iterator(im)]


def part(gif, ref, x, y, w, h, pointer=None):
    want = numpy.asarray(Image.open(ref).convert("RGB"), dtype=numpy.int16)[y:y + h, x:x + w]
    got = frames(gif)
    worst = 0.0
    worst_channel = 0.0
    fewest_at_pointer = None
    for f in got[:-1] if len(got) > 1 else got:
        if f.shape != want.shape:
            print("size %dx%d, not %dx%d" % (f.shape[1], f.shape[0], w, h))
            return
        diff = numpy.abs(f - want)
        outside = numpy.ones(diff.shape[:2], dtype=bool)
        if pointer:
            px, py = pointer
            box = (slice(max(py - 16, 0), py + 16), slice(max(px - 16, 0), px + 16))
            outside[box] = False
            drawn = int((diff[box].max(axis=2) > 24).sum())
            fewest_at_pointer = drawn if fewest_at_pointer is None else min(fewest_at_pointer, drawn)
        worst = max(worst, (diff.mean(axis=2) > 24)[outside].mean())
        worst_channel = max(worst_channel, (diff.max(axis=2) > 24)[outside].mean())
    print("%.5f %.5f%s" % (worst, worst_channel,
                           "" if fewest_at_pointer is None else " %d" % fewest_at_pointer))


def ffmpeg_ssim(a, b):
    r = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", a, "-i", b, "-lavfi", "ssim",
                        "-f", "null", "-"], capture_output=True, text=True, check=True)
    for line in r.stderr.splitlines():
        if "SSIM" in line and "All:" in line:
            return float(line.split("All:")[1].split()[0])
    raise SystemExit("no SSIM from ffmpeg")


def ssim(gif, ref, work):
    first = frames(gif)[0].astype(numpy.uint8)
    h, w = first.shape[:2]
    ours = os.path.join(work, "ours.png")
    Image.fromarray(first).save(ours)
    lanczos = os.path.join(work, "lanczos.png")
    subprocess.run(["convert-im6.q16", ref, "-filter", "Lanczos", "-resize", "%dx%d!" % (w, h),
                    lanczos], check=True)
    ffmpeg_lanczos = os.path.join(work, "ffmpeg-lanczos.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", ref, "-vf",
                    "scale=%d:%d:flags=lanczos" % (w, h), ffmpeg_lanczos], check=True)
    chain = os.path.join(work, "chain.gif")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "2", "-t", "2",
                    "-i", ref, "-lavfi",
                    "scale=%d:%d:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];"
                    "[b][p]paletteuse=dither=sierra2_4a:diff_mode=rectangle" % (w, h), chain],
                   check=True)
    subprocess.run(["gifsicle", "-O3", "-b", chain], check=True)
    chained = os.path.join(work, "chain.png")
    Image.fromarray(frames(chain)[0].astype(numpy.uint8)).save(chained)
    print("%.5f %.5f %.5f %.5f" % (ffmpeg_ssim(ours, lanczos), ffmpeg_ssim(chained, lanczos),
                                   ffmpeg_ssim(ours, ffmpeg_lanczos),
                                   ffmpeg_ssim(chained, ffmpeg_lanczos)))


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "screen":
        screen(args[0], int(args[1]), int(args[2]))
    elif cmd == "part":
        part(args[0], args[1], *map(int, args[2:6]),
             pointer=tuple(map(int, args[6:8])) if len(args) >= 8 else None)
    elif cmd == "ssim":
        ssim(*args[:3])
