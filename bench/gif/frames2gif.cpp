// Encodes PNG or PPM frames into a GIF with the recorder's encoder and settings, and prints
// one line of figures. Usage: frames2gif [--realtime] [--catch-up] [--repeat K] [--scale PERCENT]
// OUT.gif FRAME...
//
// Frames reach the encoder as the recorder hands them over: one addFrame() per 500 ms of
// recording time. Without --realtime the idle time is skipped: the next frame comes as soon
// as the encoder has nothing left to do, or after 500 ms of wall time, whichever is first.
// The encoder picks its effort from the queue depth when it takes a frame, and the queue
// depth at those moments is the same as in real time, so this runs the same adaptive path,
// only faster. --realtime waits the full 500 ms between frames. --catch-up codes every frame
// the way the encoder codes when it has fallen behind. --scale reduces each frame as the
// recorder's shaping step does, on the thread that reads them (reduce_ms_per_frame).
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gif/encoder.h"
#include "platform/picture/resample.h"
#include "recording/frame_shape.h"

namespace {

using quenlo::platform::PictureData;

// The encoder's logical screen holds 16 bits a side.
constexpr long kMaxSide = 65535;

// Reads a PPM (P6, maxval 255). Every check comes before the pixels are allocated: a header
// that claims more (or fewer) bytes than the file holds is refused, not trusted.
PictureData loadPpm(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return {};
    }
    const auto fileSize = static_cast<long long>(in.tellg());
    in.seekg(0);
    std::string magic;
    long w = 0;
    long h = 0;
    long maxval = 0;
    in >> magic;
    const auto number = [&in](long& v) {
        while (in >> std::ws && in.peek() == '#') {
            in.ignore(1 << 20, '\n');
        }
        return static_cast<bool>(in >> v);
    };
    if (magic != "P6" || !number(w) || !number(h) || !number(maxval) || maxval != 255) {
        error = path + ": not a binary PPM with 8-bit channels";
        return {};
    }
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        error = path + ": " + std::to_string(w) + "x" + std::to_string(h) +
                " is outside 1..65535 a side";
        return {};
    }
    in.get();  // the one whitespace byte before the pixels
    const long long pixels = static_cast<long long>(w) * h * 3;
    const long long left = fileSize - static_cast<long long>(in.tellg());
    if (left != pixels) {
        error = path + ": the header says " + std::to_string(w) + "x" + std::to_string(h) + " (" +
                std::to_string(pixels) + " bytes) but the file holds " + std::to_string(left);
        return {};
    }
    // Row by row: a whole 4K frame of RGB would be 25 MB more at the peak.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * 3);
    PictureData p;
    try {
        p = PictureData::allocate(static_cast<int>(w), static_cast<int>(h));
    } catch (const std::bad_alloc&) {
        // A header that fits the file can still ask for more memory than there is (a sparse
        // file of 65535x65535 is 13 GB of nothing).
        error = path + ": not enough memory for " + std::to_string(w) + "x" + std::to_string(h);
        return {};
    }
    std::uint32_t* px = p.mutablePixels();
    for (long y = 0; y < h; ++y, px += w) {
        in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (!in) {
            error = "cannot read " + path;
            return {};
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(w); ++i) {
            px[i] = 0xFF000000U | (std::uint32_t{rgb[i * 3]} << 16) |
                    (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
        }
    }
    return p;
}

PictureData loadPng(const std::string& path, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = path + ": " + image.message;
        return {};
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide) {
        error = path + ": " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " is outside 1..65535 a side";
        png_image_free(&image);
        return {};
    }
    image.format = PNG_FORMAT_BGRA;  // memory order of 0xAARRGGBB words on little-endian
    PictureData p;
    try {
        p = PictureData::allocate(static_cast<int>(image.width), static_cast<int>(image.height));
    } catch (const std::bad_alloc&) {
        error = path + ": not enough memory for " + std::to_string(image.width) + "x" +
                std::to_string(image.height);
        png_image_free(&image);
        return {};
    }
    if (png_image_finish_read(&image, nullptr, p.mutablePixels(), 0, nullptr) == 0) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return {};
    }
    return p;
}

// A frame, or empty with `error` set: never a silent stand-in.
PictureData load(const std::string& path, std::string& error) {
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    return png ? loadPng(path, error) : loadPpm(path, error);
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
    int scale = 100;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--realtime") {
            realtime = true;
        } else if (a == "--catch-up") {
            options.queueBound = 0;  // every frame takes the encoder's catch-up path
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--scale" && i + 1 < argc) {
            scale = std::clamp(std::atoi(argv[++i]), 10, 100);
        } else {
            args.push_back(a);
        }
    }
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: frames2gif [--realtime] [--catch-up] [--repeat K] [--scale PERCENT] "
                     "OUT.gif FRAME...\n");
        return 2;
    }
    const std::string out = args[0];
    const std::vector<std::string> frames(args.begin() + 1, args.end());
    std::string error;
    int width = 0;
    int height = 0;
    {
        const PictureData first = load(frames[0], error);  // not kept: a 4K frame is 33 MB
        if (first.empty()) {
            std::fprintf(stderr, "frames2gif: %s\n", error.c_str());
            return 1;
        }
        width = first.width();
        height = first.height();
    }

    const double cpuStart = cpuMs();
    const double mainStart = cpuMs(RUSAGE_THREAD);  // reading frames, not encoding them
    std::size_t maxInFlight = 0;
    auto encoder = quenlo::gif::makeEncoder(options);
    const quenlo::recording::FrameSize size =
        quenlo::recording::reducedSize(width, height, scale, 0);
    std::optional<quenlo::picture::Resampler> resampler;
    if (scale < 100) {
        resampler.emplace(width, height, size.width, size.height);
    }
    double reduceMs = 0;
    encoder->initialise(static_cast<std::uint16_t>(size.width),
                        static_cast<std::uint16_t>(size.height), "bench");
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
            // Read at the tick, as a capture takes its picture then. A frame that cannot be
            // read ends the run: never a silent repeat of the one before.
            lastTick = Clock::now();
            PictureData p = load(f, error);
            if (!p.empty() && (p.width() != width || p.height() != height)) {
                error = f + " is " + std::to_string(p.width()) + "x" + std::to_string(p.height()) +
                        ", not " + std::to_string(width) + "x" + std::to_string(height) +
                        " like the first frame";
                p = {};
            }
            if (p.empty()) {
                std::fprintf(stderr, "frames2gif: %s\n", error.c_str());
                return 1;
            }
            if (resampler) {
                const auto start = Clock::now();
                p = resampler->reduce(p);
                reduceMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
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
    const std::size_t merged = encoder->framesMerged();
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
        "merged=%zu peak_rss_mb=%.1f reduce_ms_per_frame=%.1f\n",
        fed, static_cast<long long>(file.tellg()), cpu / static_cast<double>(fed),
        (cpu - mainCpu) / static_cast<double>(fed), maxInFlight, merged, peakRssMb(),
        reduceMs / static_cast<double>(fed));
    std::fprintf(stderr, "addFrame ms: median %.3f max %.3f\n", addMs[addMs.size() / 2],
                 addMs.back());
    return 0;
}
