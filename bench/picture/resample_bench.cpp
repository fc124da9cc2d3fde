// Times the reduction of one picture: resample_bench [SRC_W SRC_H PERCENT [ROUNDS]].
// Prints ms per picture (median), for a 4K screen at 50% by default.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/picture/resample.h"

// Reduces one noise picture over and over with a single Resampler, so filling the source and
// building the resampler stay outside the timed span.
int main(int argc, char** argv) {
    const int w = argc > 1 ? std::atoi(argv[1]) : 3840;
    const int h = argc > 2 ? std::atoi(argv[2]) : 2160;
    const int percent = argc > 3 ? std::atoi(argv[3]) : 50;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 20;
    quenlo::platform::PictureData source = quenlo::platform::PictureData::allocate(w, h);
    // The fixed seed gives the same pixels on every run, so timings from two runs compare like
    // with like.
    std::mt19937 random(1);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(h); ++i) {
        source.mutablePixels()[i] = static_cast<std::uint32_t>(random());
    }
    // Integer division rounds each side down: 1366 at 33 percent gives 450.
    quenlo::picture::Resampler resampler(w, h, w * percent / 100, h * percent / 100);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // Lives to the end of the round, so its destruction comes after the clock is read.
        const auto out = resampler.reduce(source);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    // Sorted for the median: with 20 rounds, index 10 is the upper of the two middle times.
    std::sort(ms.begin(), ms.end());
    std::printf("%dx%d -> %dx%d: %.1f ms per picture (median of %d)\n", w, h, resampler.width(),
                resampler.height(), ms[ms.size() / 2], rounds);
}
