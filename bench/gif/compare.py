"""Encodes each corpus with frames2gif, with the ffmpeg + gifsicle chain (palettegen
stats_mode=diff, paletteuse with sierra2_4a and with bayer dither, gifsicle -O3) and with
gifski when GIFSKI names a binary; each chain also through gifsicle -O3 --lossy=20/40/80; decodes every file back (Pillow) and reports bytes, CPU
per frame, mean and minimum SSIM (ffmpeg's ssim filter, 'All') and exact frames. Checks
that ffmpeg, ImageMagick and Pillow see the same frame count, and that they (and Chromium and Firefox,
when installed) decode our files to the same pixels. All encoders run pinned to the cores
in CPUS (default 2,3). REUSE_PEERS=1 keeps the peers' files and CPU figures of a run before.
Usage: compare.py FRAMES2GIF WORK_DIR CORPUS..."""
import glob
import hashlib
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from PIL import Image, ImageSequence

CPUS = os.environ.get("CPUS", "2,3")
LOSSY = (0, 20, 40, 80)


def child_cpu_ms():
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (ru.ru_utime + ru.ru_stime) * 1000.0


def run(cmd, pin=False):
    if pin:
        cmd = ["taskset", "-c", CPUS] + cmd
    return subprocess.run(cmd, check=True, capture_output=True, text=True)


def decode(gif, outdir):
    """Writes the shown frames as PPM, expanded to 500 ms slots; returns the frame count."""
    os.makedirs(outdir, exist_ok=True)
    for old in glob.glob(os.path.join(outdir, "*.ppm")):
        os.remove(old)
    frames = 0
    shown = 0
    with Image.open(gif) as im:
        for frame in ImageSequence.Iterator(im):
            frames += 1
            rgb = frame.convert("RGB")
            # gifsicle merges equal frames into one longer frame.
            for _ in range(max(1, round(frame.info.get("duration", 0) / 500))):
                rgb.save(os.path.join(outdir, "d%03d.ppm" % shown))
                shown += 1
    return frames


def ppm_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    return data[m.end():]


def ssim(decdir, srcdir, statsfile):
    """Mean and minimum per-frame SSIM ('All')."""
    subprocess.run(["ffmpeg", "-v", "error", "-nostats", "-framerate", "2", "-i",
                    os.path.join(decdir, "d%03d.ppm"), "-framerate", "2", "-i",
                    os.path.join(srcdir, "f%03d.ppm"), "-lavfi",
                    "ssim=stats_file=" + statsfile, "-f", "null", "-"], check=True)
    values = []
    with open(statsfile) as f:
        for line in f:
            m = re.search(r"All:([0-9.]+)", line)
            if m:
                values.append(float(m.group(1)))
    if not values:
        return float("nan"), float("nan")
    return sum(values) / len(values), min(values)


def exact_frames(decdir, srcdir, count):
    n = 0
    for i in range(count):
        d = os.path.join(decdir, "d%03d.ppm" % i)
        s = os.path.join(srcdir, "f%03d.ppm" % i)
        if os.path.exists(d) and os.path.exists(s) and ppm_pixels(d) == ppm_pixels(s):
            n += 1
    return n


def frame_counts(gif):
    probe = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", gif]).stdout
    im = run(["identify", "-format", "%T ", gif]).stdout.split()
    return int(probe.strip() or 0), len(im)


def decoders_agree(gif, decdir, work):
    """ffmpeg and ImageMagick show the same pixels as Pillow, frame by frame."""
    pil = hashlib.sha256()
    for p in sorted(glob.glob(os.path.join(decdir, "d*.ppm"))):
        pil.update(ppm_pixels(p))
    ff = subprocess.run(["ffmpeg", "-v", "error", "-i", gif, "-fps_mode", "passthrough", "-f",
                         "rawvideo", "-pix_fmt", "rgb24", "-"],
                        check=True, capture_output=True).stdout
    im_out = gif + ".im.rgb"
    subprocess.run(["convert-im6.q16", gif, "-coalesce", "-depth", "8", "rgb:" + im_out],
                   check=False, capture_output=True)
    imagemagick = None
    if os.path.exists(im_out):
        with open(im_out, "rb") as f:
            imagemagick = hashlib.sha256(f.read()).hexdigest()
        os.remove(im_out)
    p = pil.hexdigest()
    return (hashlib.sha256(ff).hexdigest() == p,
            "n/a" if imagemagick is None else imagemagick == p)


def browser_result(cmd, log, profile):
    """Runs a headless browser on browser_decode.html and returns the words after RESULT
    in its log, or None when it printed none within five minutes."""
    with open(log, "w") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT)
    result = None
    for _ in range(600):
        with open(log, errors="replace") as f:
            m = re.search(r"RESULT ([^\"]*)", f.read())
        if m:
            result = m.group(1).split()
            break
        time.sleep(0.5)
    proc.kill()
    proc.wait()
    shutil.rmtree(profile, ignore_errors=True)
    return result


def browser_agrees(browser, gif, decdir, work):
    """The browser (headless, its own GIF decoder through ImageDecoder) shows the same
    pixels as Pillow in every frame; None when it is not installed."""
    page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser_decode.html")
    url = "file://%s?%s" % (page, urllib.parse.quote(os.path.abspath(gif)))
    profile = tempfile.mkdtemp(dir=work)
    log = os.path.join(profile, "log.txt")
    if browser == "chromium":
        exe = shutil.which("chromium")
        cmd = [exe, "--headless=new", "--no-sandbox", "--disable-gpu",
               "--allow-file-access-from-files", "--user-data-dir=" + profile,
               "--enable-logging=stderr", "--v=0", url]
    else:
        exe = shutil.which("firefox-esr") or shutil.which("firefox")
        # Console lines go to stdout, and a file: page may read the file it names.
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write('user_pref("devtools.console.stdout.content", true);\n'
                    'user_pref("security.fileuri.strict_origin_policy", false);\n')
        cmd = [exe, "--headless", "--no-remote", "--profile", profile, url]
    if exe is None:
        shutil.rmtree(profile, ignore_errors=True)
        return None
    result = browser_result(cmd, log, profile)
    if not result or result[0] != "frames":
        return False
    pil = [hashlib.sha256(ppm_pixels(p)).hexdigest()
           for p in sorted(glob.glob(os.path.join(decdir, "d*.ppm")))]
    return result[2:] == pil


def imagemagick_limits(work):
    """Debian's policy caps ImageMagick at 256 MiB of memory and 1 GiB of disk, and past
    them it decodes garbage (40 frames of 1080p need more): a private policy lifts that."""
    folder = os.path.join(work, "imagemagick")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "policy.xml"), "w") as f:
        f.write('<policymap>\n' + "".join(
            '  <policy domain="resource" name="%s" value="%s"/>\n' % kv for kv in (
                ("memory", "8GiB"), ("map", "16GiB"), ("disk", "64GiB"), ("area", "4GP"),
                ("width", "64KP"), ("height", "64KP"))) + '</policymap>\n')
    os.environ["MAGICK_CONFIGURE_PATH"] = folder


def encode_peer(out, cpu_n, encode):
    """Runs encode() unless REUSE_PEERS is set and an earlier run left `out` and its CPU
    figure; returns CPU ms per frame."""
    record = out + ".cpu"
    if os.environ.get("REUSE_PEERS") and os.path.exists(out) and os.path.exists(record):
        with open(record) as f:
            return float(f.read())
    t = child_cpu_ms()
    encode()
    cpu = (child_cpu_ms() - t) / cpu_n
    with open(record, "w") as f:
        f.write("%f" % cpu)
    return cpu


def main():
    frames2gif, work, corpora = sys.argv[1], sys.argv[2], sys.argv[3:]
    imagemagick_limits(work)
    gifski = os.environ.get("GIFSKI", "")
    rows = []
    for name in corpora:
        src = os.path.join(work, name)
        frames = sorted(glob.glob(os.path.join(src, "f*.ppm")))
        n = len(frames)
        w, h = Image.open(frames[0]).size
        pattern = os.path.join(src, "f%03d.ppm")
        encoded = []

        ours = os.path.join(work, name + "-quenlo.gif")
        t = child_cpu_ms()
        line = run([frames2gif, ours] + frames, pin=True).stdout.strip()
        encoded.append(("quenlo", ours, (child_cpu_ms() - t) / n))
        print(name, "frames2gif:", line, flush=True)

        pal = os.path.join(work, name + "-pal.png")
        palettegen = encode_peer(pal, 1, lambda: run(
            ["ffmpeg", "-v", "error", "-y", "-framerate", "2", "-i", pattern, "-vf",
             "palettegen=stats_mode=diff", pal], pin=True))
        for dither in ("sierra2_4a", "bayer:bayer_scale=5"):
            base = "chain-" + dither.split(":")[0]
            raw = os.path.join(work, name + "-" + base + "-ffmpeg.gif")
            ffmpeg_cpu = encode_peer(raw, n, lambda dither=dither, raw=raw: run(
                ["ffmpeg", "-v", "error", "-y", "-framerate", "2", "-i", pattern, "-i", pal,
                 "-lavfi", "paletteuse=dither=%s:diff_mode=rectangle" % dither, raw],
                pin=True))
            # gifsicle's lossy levels, the shrinking a user reaches for next.
            for lossy in LOSSY:
                label = base + ("" if lossy == 0 else "-lossy%d" % lossy)
                out = os.path.join(work, name + "-" + label + ".gif")
                args = ["gifsicle", "-O3"] + ([] if lossy == 0 else ["--lossy=%d" % lossy])
                cpu = encode_peer(out, n, lambda args=args, raw=raw, out=out: run(
                    args + [raw, "-o", out], pin=True))
                encoded.append((label, out, cpu + ffmpeg_cpu + palettegen / n))

        if gifski:
            pngdir = os.path.join(work, name + "-png")
            out = os.path.join(work, name + "-gifski.gif")

            def pngs_then_gifski():
                os.makedirs(pngdir, exist_ok=True)
                if len(glob.glob(os.path.join(pngdir, "*.png"))) != n:
                    run(["ffmpeg", "-v", "error", "-y", "-i", pattern, "-start_number", "0",
                         os.path.join(pngdir, "f%03d.png")])
                t = child_cpu_ms()
                run([gifski, "-q", "-r", "2", "-W", str(w), "-H", str(h), "-o", out] +
                    sorted(glob.glob(os.path.join(pngdir, "*.png"))), pin=True)
                return child_cpu_ms() - t

            record = out + ".cpu"
            if os.environ.get("REUSE_PEERS") and os.path.exists(record):
                with open(record) as f:
                    cpu = float(f.read())
            else:
                cpu = pngs_then_gifski() / n
                with open(record, "w") as f:
                    f.write("%f" % cpu)
            encoded.append(("gifski", out, cpu))

        for label, gif, cpu in encoded:
            dec = os.path.join(work, name + "-" + label + "-dec")
            count = decode(gif, dec)
            mean, low = ssim(dec, src, os.path.join(work, name + "-" + label + "-ssim.log"))
            ff, im = frame_counts(gif)
            agree = ""
            if label == "quenlo":
                same_ff, same_im = decoders_agree(gif, dec, work)
                agree = " same-pixels ffmpeg=%s im=%s chromium=%s firefox=%s" % (
                    same_ff, same_im, browser_agrees("chromium", gif, dec, work),
                    browser_agrees("firefox", gif, dec, work))
            rows.append((name, label, os.path.getsize(gif), cpu, mean, low,
                         exact_frames(dec, src, n), n,
                         "pil=%d ffmpeg=%d im=%d%s" % (count, ff, im, agree)))
            print(rows[-1], flush=True)
            shutil.rmtree(dec, ignore_errors=True)  # 40 decoded 4K frames take 1 GB

    print()
    print("| corpus | encoder | bytes | vs smallest peer | CPU ms/frame | vs chain | "
          "mean SSIM | vs best peer | min SSIM | exact | decoders |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name in corpora:
        mine = [r for r in rows if r[0] == name]
        peers = [r for r in mine if r[1] != "quenlo"]
        smallest = min(r[2] for r in peers)
        best = max(r[4] for r in peers)
        chain = min(r[3] for r in peers if r[1] in ("chain-sierra2_4a", "chain-bayer"))
        for r in mine:
            print("| %s | %s | %d | %.3f | %.1f | %.2f | %.5f | %+.5f | %.5f | %d/%d | %s |" % (
                r[0], r[1], r[2], r[2] / smallest, r[3], r[3] / chain, r[4], r[4] - best,
                r[5], r[6], r[7], r[8]))
    print()
    # Ours against the frontier: the smallest peer at least as good as ours (ours counted no
    # higher than the lossless sierra chain: past visually lossless earns nothing), and any
    # peer both smaller and better.
    print("| corpus | ours bytes / SSIM | SSIM vs sierra chain | vs bayer chain bytes | "
          "smallest peer reaching ours | bytes vs it | CPU vs chain | peers smaller and better |")
    print("|---|---|---|---|---|---|---|---|")
    for name in corpora:
        mine = [r for r in rows if r[0] == name]
        ours = [r for r in mine if r[1] == "quenlo"][0]
        peers = [r for r in mine if r[1] != "quenlo"]
        by = {r[1]: r for r in peers}
        sierra = by["chain-sierra2_4a"]
        bar = min(ours[4], sierra[4])
        reaching = [r for r in peers if r[4] >= bar]
        ref = min(reaching, key=lambda r: r[2]) if reaching else None
        beaten = [r[1] for r in peers if r[2] < ours[2] and r[4] > ours[4]]
        chain = min(sierra[3], by["chain-bayer"][3])
        print("| %s | %d / %.5f | %+.5f | %.3f | %s | %s | %.2f | %s |" % (
            name, ours[2], ours[4], ours[4] - sierra[4], ours[2] / by["chain-bayer"][2],
            "%s %d / %.5f" % (ref[1], ref[2], ref[4]) if ref else "none",
            "%.3f" % (ours[2] / ref[2]) if ref else "-", ours[3] / chain,
            " ".join(beaten) or "none"))

if __name__ == "__main__":
    main()
