"""Frames made smaller before encoding: ours (frames2gif --scale, the recorder's Lanczos-3
shaping step, then our encoder) against ffmpeg's scale=W:H:flags=lanczos + palettegen
(stats_mode=diff) + paletteuse (sierra2_4a and bayer, diff_mode=rectangle) + gifsicle -O3, on
corpora compare.sh recorded. SSIM (ffmpeg's ssim filter, 'All', mean and lowest frame) is
taken against ImageMagick's Lanczos reduction of each frame (-filter Lanczos -resize), a
textbook Lanczos-3 that neither side's frames are made with, and, for the record, against
ffmpeg's own Lanczos reduction, which the chains' frames are. Encoders pinned to CPUS.
REUSE_PEERS=1 keeps the chains' files and CPU figures of a run before (as compare.py does).
Usage: scaled.py FRAMES2GIF WORK_DIR PERCENT CORPUS..."""
import glob
import os
import shutil
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import child_cpu_ms, decode, encode_peer, run, ssim  # noqa: E402


def references(frames, w, h, outdir, tool):
    os.makedirs(outdir, exist_ok=True)
    if len(glob.glob(os.path.join(outdir, "f*.ppm"))) == len(frames):
        return
    for i, f in enumerate(frames):
        out = os.path.join(outdir, "f%03d.ppm" % i)
        if tool == "im":
            run(["convert-im6.q16", f, "-filter", "Lanczos", "-resize", "%dx%d!" % (w, h), out])
        else:
            run(["ffmpeg", "-v", "error", "-y", "-i", f, "-vf",
                 "scale=%d:%d:flags=lanczos" % (w, h), out])


def main():
    frames2gif, work, percent, corpora = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    rows = []
    for name in corpora:
        src = os.path.join(work, name)
        frames = sorted(glob.glob(os.path.join(src, "f*.ppm")))
        n = len(frames)
        W, H = Image.open(frames[0]).size
        w, h = round(W * percent / 100), round(H * percent / 100)
        tag = "%s-s%d" % (name, percent)
        refs = {"im": os.path.join(work, tag + "-ref-im"), "ff": os.path.join(work, tag + "-ref-ff")}
        for tool, d in refs.items():
            references(frames, w, h, d, tool)
        encoded = []
        ours = os.path.join(work, tag + "-quenlo.gif")
        t = child_cpu_ms()
        line = run([frames2gif, "--scale", str(percent), ours] + frames, pin=True).stdout.strip()
        encoded.append(("quenlo", ours, (child_cpu_ms() - t) / n))
        print(tag, "frames2gif:", line, flush=True)
        pattern = os.path.join(src, "f%03d.ppm")
        for dither in ("sierra2_4a", "bayer:bayer_scale=5"):
            label = "chain-" + dither.split(":")[0]
            raw = os.path.join(work, tag + "-" + label + "-ffmpeg.gif")
            out = os.path.join(work, tag + "-" + label + ".gif")
            def chain(dither=dither, raw=raw, out=out):
                run(["ffmpeg", "-v", "error", "-y", "-framerate", "2", "-i", pattern, "-lavfi",
                     "scale=%d:%d:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];"
                     "[b][p]paletteuse=dither=%s:diff_mode=rectangle" % (w, h, dither), raw],
                    pin=True)
                run(["gifsicle", "-O3", raw, "-o", out], pin=True)
            encoded.append((label, out, encode_peer(out, n, chain)))
        for label, gif, cpu in encoded:
            dec = os.path.join(work, tag + "-" + label + "-dec")
            decode(gif, dec)
            im = ssim(dec, refs["im"], os.path.join(work, tag + "-" + label + "-ssim-im.log"))
            ff = ssim(dec, refs["ff"], os.path.join(work, tag + "-" + label + "-ssim-ff.log"))
            rows.append((tag, label, os.path.getsize(gif), cpu, im, ff))
            print(rows[-1], flush=True)
            shutil.rmtree(dec, ignore_errors=True)
    print()
    print("| corpus | encoder | bytes | vs sierra chain | CPU ms/frame | SSIM mean / min "
          "(Lanczos) | vs sierra chain | SSIM mean (ffmpeg's lanczos) |")
    print("|---|---|---|---|---|---|---|---|")
    for tag in dict.fromkeys(r[0] for r in rows):
        mine = [r for r in rows if r[0] == tag]
        sierra = [r for r in mine if r[1] == "chain-sierra2_4a"][0]
        for r in mine:
            print("| %s | %s | %d | %.3f | %.1f | %.5f / %.5f | %+.5f | %.5f |" % (
                r[0], r[1], r[2], r[2] / sierra[2], r[3], r[4][0], r[4][1],
                r[4][0] - sierra[4][0], r[5][0]))


if __name__ == "__main__":
    main()
