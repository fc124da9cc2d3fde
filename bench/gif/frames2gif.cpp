// Encodes PNG or PPM frames into a GIF with the recorder's encoder and settings, and prints
// one line of figures. Usage: frames2gif [--realtime] [--catch-up] [--repeat K] OUT.gif FRAME...
//
// Frames reach the encoder as the recorder hands them over: one addFrame() per 500 ms of
// recording time. Without --realtime the idle time is skipped: the next frame comes as soon
// as the encoder has nothing left to do, or after 500 ms of wall time, whichever is first.
// The encoder picks its effort from the queue depth when it takes a frame, and the queue
// depth at those moments is the same as in real time, so this runs the same adaptive path,
// only faster. --realtime waits the full 500 ms between frames. --catch-up codes every frame
// the way the encoder codes when it has fallen behind.
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gif/encoder.h"

namespace {

using quenlo::platform::PictureData;

PictureData loadPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0;
    int h = 0;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255) {
        return {};
    }
    // Row by row: a whole 4K frame of RGB would be 25 MB more at the peak.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * 3);
    PictureData p = PictureData::allocate(w, h);
    std::uint32_t* px = p.mutablePixels();
    for (int y = 0; y < h; ++y, px += w) {
        in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (!in) {
            return {};
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(w); ++i) {
            px[i] = 0xFF000000U | (std::uint32_t{rgb[i * 3]} << 16) |
                    (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
        }
    }
    return p;
}

PictureData loadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return {};
    }
    image.format = PNG_FORMAT_BGRA;  // memory order of 0xAARRGGBB words on little-endian
    PictureData p =
        PictureData::allocate(static_cast<int>(image.width), static_cast<int>(image.height));
    if (p.empty() || png_image_finish_read(&image, nullptr, p.mutablePixels(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return p;
}

PictureData load(const std::string& path) {
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    return png ? loadPng(path) : loadPpm(path);
}

double cpuMs(int who = RUSAGE_SELF) {
    rusage ru{};
    getrusage(who, &ru);
    return (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3) +
           (static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3);
}

// Peak resident memory of this process image. getrusage's ru_maxrss would also count the
// parent's before exec (a Python driver holding decoded frames, say).
double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool realtime = false;
    quenlo::gif::EncoderOptions options;
    int repeat = 1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--realtime") {
            realtime = true;
        } else if (a == "--catch-up") {
            options.queueBound = 0;  // every frame takes the encoder's catch-up path
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            args.push_back(a);
        }
    }
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: frames2gif [--realtime] [--catch-up] [--repeat K] OUT.gif FRAME...\n");
        return 2;
    }
    const std::string out = args[0];
    const std::vector<std::string> frames(args.begin() + 1, args.end());
    int width = 0;
    int height = 0;
    {
        const PictureData first = load(frames[0]);  // not kept: a 4K frame is 33 MB
        if (first.empty()) {
            std::fprintf(stderr, "cannot read %s\n", frames[0].c_str());
            return 1;
        }
        width = first.width();
        height = first.height();
    }

    const double cpuStart = cpuMs();
    const double mainStart = cpuMs(RUSAGE_THREAD);  // reading frames, not encoding them
    std::size_t maxInFlight = 0;
    auto encoder = quenlo::gif::makeEncoder(options);
    encoder->initialise(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                        "bench");
    using Clock = std::chrono::steady_clock;
    std::vector<double> addMs;
    auto lastTick = Clock::now();
    std::size_t fed = 0;
    for (int r = 0; r < repeat; ++r) {
        for (const std::string& f : frames) {
            if (fed > 0) {
                const auto due = lastTick + std::chrono::milliseconds(500);
                if (realtime) {
                    std::this_thread::sleep_until(due);
                }
                while (Clock::now() < due && encoder->framesInFlight() > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            // Read at the tick, as a capture takes its picture then. A failed read feeds an
            // empty picture, as a failed grab does.
            lastTick = Clock::now();
            PictureData p = load(f);
            const auto added = Clock::now();
            encoder->addFrame(50, std::move(p));
            addMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - added).count());
            ++fed;
            maxInFlight = std::max(maxInFlight, encoder->framesInFlight());
        }
    }
    const double mainCpu = cpuMs(RUSAGE_THREAD) - mainStart;
    const quenlo::platform::SaveResult saved = encoder->saveToFile(out);
    encoder.reset();
    const double cpu = cpuMs() - cpuStart;
    if (!saved.ok) {
        std::fprintf(stderr, "save failed: %s\n", saved.reason.c_str());
        return 1;
    }
    std::ifstream file(out, std::ios::binary | std::ios::ate);
    std::sort(addMs.begin(), addMs.end());
    std::printf(
        "frames=%zu bytes=%lld cpu_ms_per_frame=%.1f encode_ms_per_frame=%.1f max_in_flight=%zu "
        "peak_rss_mb=%.1f\n",
        fed, static_cast<long long>(file.tellg()), cpu / static_cast<double>(fed),
        (cpu - mainCpu) / static_cast<double>(fed), maxInFlight, peakRssMb());
    std::fprintf(stderr, "addFrame ms: median %.3f max %.3f\n", addMs[addMs.size() / 2],
                 addMs.back());
    return 0;
}
