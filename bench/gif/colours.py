"""Whether a GIF keeps its source's flat colours: for the corpus's most common colours (over
all frames), the share of their pixels each 500 ms slot shows exactly; with the GIF's slots
(frames expanded by their delays, as compare.py does), the mean SSIM (ffmpeg), PSNR, and
whether the GIF plays for as many slots as there are source frames.
With --as-coded, an image shown for several slots (frames merged by an encoder that fell
behind) is measured against the source frame of its slots that it shows best: what was
coded, rather than when.
Usage: colours.py [--as-coded] GIF SRC_DIR [TOP]   (TOP: how many colours, default 3)
Prints one line: slots=N/M ssim=S psnr=P top=#rrggbb:share,...  worst_frame_share=W"""
import glob
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageSequence


def ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    a = np.frombuffer(data[m.end():], dtype=np.uint8).reshape(h, w, 3).astype(np.uint32)
    return (a[..., 0] << 16) | (a[..., 1] << 8) | a[..., 2]


def main():
    args = sys.argv[1:]
    as_coded = "--as-coded" in args
    args = [a for a in args if a != "--as-coded"]
    gif, src = args[0], args[1]
    top_n = int(args[2]) if len(args) > 2 else 3
    sources = sorted(glob.glob(os.path.join(src, "f*.ppm")))
    with tempfile.TemporaryDirectory() as dec:
        slots = 0
        matched = []  # the source frame each slot is measured against
        with Image.open(gif) as im:
            for frame in ImageSequence.Iterator(im):
                rgb = frame.convert("RGB")
                span = max(1, round(frame.info.get("duration", 0) / 500))
                best = slots
                if as_coded and span > 1:
                    a = np.asarray(rgb).astype(np.uint32)
                    shown = (a[..., 0] << 16) | (a[..., 1] << 8) | a[..., 2]
                    near = [k for k in range(slots, slots + span) if k < len(sources)]
                    if near:
                        best = max(near, key=lambda k: int((ppm(sources[k]) == shown).sum()))
                for k in range(span):
                    rgb.save(os.path.join(dec, "d%03d.ppm" % slots))
                    matched.append(best if as_coded else slots)
                    slots += 1
        n = min(slots, len(sources))
        ref = os.path.join(dec, "ref")
        os.makedirs(ref)
        for i in range(n):
            os.symlink(os.path.abspath(sources[min(matched[i], len(sources) - 1)]),
                       os.path.join(ref, "f%03d.ppm" % i))
        counts = {}
        frames = []
        for i in range(n):
            s = ppm(os.path.join(ref, "f%03d.ppm" % i))
            frames.append(s)
            v, c = np.unique(s, return_counts=True)
            for colour, k in zip(v.tolist(), c.tolist()):
                counts[colour] = counts.get(colour, 0) + k
        top = sorted(counts, key=lambda c: -counts[c])[:top_n]
        exact = {c: 0 for c in top}
        worst = 1.0
        sq = 0.0
        px = 0
        for i in range(n):
            s = frames[i]
            d = ppm(os.path.join(dec, "d%03d.ppm" % i))
            same = s == d
            for c in top:
                mask = s == c
                total = int(mask.sum())
                if total:
                    hit = int((same & mask).sum())
                    exact[c] += hit
                    worst = min(worst, hit / total)
            diff = np.stack([((s >> k) & 255).astype(np.int32) - ((d >> k) & 255).astype(np.int32)
                             for k in (16, 8, 0)])
            sq += float((diff * diff).sum())
            px += diff.size
        mse = sq / max(1, px)
        psnr = 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
        stats = os.path.join(dec, "ssim.log")
        subprocess.run(["ffmpeg", "-v", "error", "-nostats", "-framerate", "2", "-i",
                        os.path.join(dec, "d%03d.ppm"), "-framerate", "2", "-i",
                        os.path.join(ref, "f%03d.ppm"), "-frames:v", str(n), "-lavfi",
                        "ssim=stats_file=" + stats, "-f", "null", "-"], check=True)
        values = [float(m.group(1)) for m in re.finditer(r"All:([0-9.]+)", open(stats).read())]
    ssim = sum(values) / len(values) if values else float("nan")
    shares = ",".join("#%06x:%.4f" % (c, exact[c] / counts[c]) for c in top)
    print("slots=%d/%d ssim=%.5f psnr=%.2f top=%s worst_frame_share=%.4f" %
          (slots, len(sources), ssim, psnr, shares, worst))


if __name__ == "__main__":
    main()
