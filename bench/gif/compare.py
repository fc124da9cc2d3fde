"""Encodes each corpus with frames2gif and with the ffmpeg + gifsicle chain, then decodes
both back (Pillow) and reports bytes, CPU per frame, exact frames and mean SSIM (ffmpeg's
ssim filter, 'All'). Also checks that ffmpeg, ImageMagick and Pillow see the same frame
count and delays. Usage: compare.py FRAMES2GIF WORK_DIR CORPUS..."""
import glob
import os
import re
import resource
import subprocess
import sys

from PIL import Image, ImageSequence


def child_cpu_ms():
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (ru.ru_utime + ru.ru_stime) * 1000.0


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True)


def decode(gif, outdir):
    """Writes the shown frames as PPM; returns (count, delays)."""
    os.makedirs(outdir, exist_ok=True)
    for old in glob.glob(os.path.join(outdir, "*.ppm")):
        os.remove(old)
    delays = []
    shown = 0
    with Image.open(gif) as im:
        for frame in ImageSequence.Iterator(im):
            delay = frame.info.get("duration", 0)
            delays.append(delay)
            rgb = frame.convert("RGB")
            # gifsicle merges equal frames into one longer frame: expand to 500 ms slots.
            for _ in range(max(1, round(delay / 500))):
                rgb.save(os.path.join(outdir, "d%03d.ppm" % shown))
                shown += 1
    return len(delays), delays


def ppm_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    return data[m.end():]


def ssim(decdir, srcdir):
    out = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-framerate", "2", "-i",
                          os.path.join(decdir, "d%03d.ppm"), "-framerate", "2", "-i",
                          os.path.join(srcdir, "f%03d.ppm"), "-lavfi", "ssim", "-f", "null",
                          "-"], capture_output=True, text=True).stderr
    m = re.search(r"All:([0-9.]+)", out)
    return float(m.group(1)) if m else float("nan")


def exact_frames(decdir, srcdir, count):
    n = 0
    for i in range(count):
        d = os.path.join(decdir, "d%03d.ppm" % i)
        s = os.path.join(srcdir, "f%03d.ppm" % i)
        if os.path.exists(d) and os.path.exists(s) and ppm_pixels(d) == ppm_pixels(s):
            n += 1
    return n


def peers(gif):
    """Frame counts as ffprobe and ImageMagick see them."""
    probe = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", gif]).stdout
    delays = run(["identify", "-format", "%T ", gif]).stdout.split()
    return int(probe.strip() or 0), len(delays), sorted(set(delays))


def main():
    frames2gif, work, corpora = sys.argv[1], sys.argv[2], sys.argv[3:]
    rows = []
    for name in corpora:
        src = os.path.join(work, name)
        frames = sorted(glob.glob(os.path.join(src, "f*.ppm")))
        n = len(frames)
        ours = os.path.join(work, name + "-quenlo.gif")
        t = child_cpu_ms()
        line = run([frames2gif, ours] + frames).stdout.strip()
        ours_cpu = (child_cpu_ms() - t) / n
        print(name, "frames2gif:", line, flush=True)

        pal = os.path.join(work, name + "-pal.png")
        raw = os.path.join(work, name + "-ffmpeg.gif")
        chain = os.path.join(work, name + "-chain.gif")
        pattern = os.path.join(src, "f%03d.ppm")
        t = child_cpu_ms()
        run(["ffmpeg", "-v", "error", "-y", "-framerate", "2", "-i", pattern, "-vf",
             "palettegen=stats_mode=diff", pal])
        run(["ffmpeg", "-v", "error", "-y", "-framerate", "2", "-i", pattern, "-i", pal,
             "-lavfi", "paletteuse=dither=bayer:bayer_scale=5:diff_mode=rectangle", raw])
        run(["gifsicle", "-O3", raw, "-o", chain])
        chain_cpu = (child_cpu_ms() - t) / n

        for label, gif, cpu in (("quenlo", ours, ours_cpu), ("chain", chain, chain_cpu)):
            dec = os.path.join(work, name + "-" + label + "-dec")
            count, delays = decode(gif, dec)
            ff, im, im_delays = peers(gif)
            rows.append((name, label, os.path.getsize(gif), cpu, ssim(dec, src),
                         exact_frames(dec, src, n), n, "pil=%d ffmpeg=%d im=%d delays=%s" % (
                             count, ff, im, ",".join(im_delays))))
            print(rows[-1], flush=True)

    print()
    print("| corpus | encoder | bytes | bytes vs chain | CPU ms/frame | CPU vs chain | SSIM | exact frames | decoders |")
    print("|---|---|---|---|---|---|---|---|---|")
    by = {(r[0], r[1]): r for r in rows}
    for r in rows:
        c = by[(r[0], "chain")]
        print("| %s | %s | %d | %.2f | %.1f | %.2f | %.5f | %d/%d | %s |" % (
            r[0], r[1], r[2], r[2] / c[2], r[3], r[3] / c[3], r[4], r[5], r[6], r[7]))


if __name__ == "__main__":
    main()
