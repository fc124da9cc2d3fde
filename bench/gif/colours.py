"""Whether a GIF keeps its source's flat colours: for the corpus's most common colours (over
all frames), the share of their pixels each 500 ms slot shows exactly; with the GIF's slots
(frames expanded by their delays, as compare.py does), the mean SSIM (ffmpeg), PSNR, and
whether the GIF plays for as many slots as there are source frames.
With --as-coded, an image shown for several slots (frames merged by an encoder that fell
behind) is measured against the source frame of its slots that it shows best: what was
coded, rather than when.
With --region=WxH+X+Y (a photo's place on the screen), also the PSNR there and the share of
its 4x4 blocks that are one flat colour, in the GIF and in the source (banding shows as
many more flat blocks).
With --off=N, also the share of pixels with any one channel off by more than N (a hue
turned, where the mean of the channels hides it) and the worst frame's share.
Usage: colours.py [--as-coded] [--region=WxH+X+Y] [--off=N] GIF SRC_DIR [TOP]   (TOP: 3)
Prints one line: slots=N/M ssim=S psnr=P top=#rrggbb:share,...  worst_frame_share=W
[off_N=O worst_frame_off=V] [region_psnr=R flat_blocks=F source_flat_blocks=G]"""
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
    region = [a.split("=", 1)[1] for a in args if a.startswith("--region=")]
    off = [int(a.split("=", 1)[1]) for a in args if a.startswith("--off=")]
    args = [a for a in args if a != "--as-coded" and not a.startswith(("--region=", "--off="))]
    box = None
    if region:
        m = re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)$", region[0])
        rw, rh, rx, ry = (int(g) for g in m.groups())
        box = (slice(ry, ry + (rh // 4) * 4), slice(rx, rx + (rw // 4) * 4))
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
        region_sq = 0.0
        region_px = 0
        flat = [0, 0]
        source_flat = [0, 0]
        off_px = 0
        worst_off = 0.0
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
            if off:
                far = int((abs(diff) > off[0]).any(axis=0).sum())
                off_px += far
                worst_off = max(worst_off, far / s.size)
            if box is not None:
                rd = diff[:, box[0], box[1]]
                region_sq += float((rd * rd).sum())
                region_px += rd.size
                for pic, count in ((d, flat), (s, source_flat)):
                    b = pic[box]
                    blocks = b.reshape(b.shape[0] // 4, 4, b.shape[1] // 4, 4)
                    one = (blocks == blocks[:, :1, :, :1]).all(axis=(1, 3))
                    count[0] += int(one.sum())
                    count[1] += one.size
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
    line = "slots=%d/%d ssim=%.5f psnr=%.2f top=%s worst_frame_share=%.4f" % (
        slots, len(sources), ssim, psnr, shares, worst)
    if off:
        line += " off_%d=%.5f worst_frame_off=%.5f" % (off[0], off_px / max(1, px // 3), worst_off)
    if box is not None:
        rmse = region_sq / max(1, region_px)
        line += " region_psnr=%.2f flat_blocks=%.4f source_flat_blocks=%.4f" % (
            99.0 if rmse == 0 else 10 * np.log10(255 * 255 / rmse),
            flat[0] / max(1, flat[1]), source_flat[0] / max(1, source_flat[1]))
    print(line)


if __name__ == "__main__":
    main()
