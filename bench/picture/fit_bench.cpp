// Times a save fitted under a size, as the recorder does it, from a GIF the encoder wrote:
// fit_bench GIF LIMIT_BYTES OUT.gif. Prints the scale found, the file's size, the smaller
// versions written to find it, wall time and peak RSS.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/refit/gif_rewriter.h"
#include "recording/fit_search.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fit_bench GIF LIMIT_BYTES OUT.gif\n");
        return 2;
    }
    const std::string source = argv[1];
    const auto limit = std::strtoull(argv[2], nullptr, 10);
    const auto rewriter = quenlo::refit::makeGifRewriter();
    const auto start = std::chrono::steady_clock::now();
    const quenlo::recording::FitOutcome out = quenlo::recording::saveToFit(
        [&](const std::string& path) {
            std::error_code error;
            std::filesystem::copy_file(source, path,
                                       std::filesystem::copy_options::overwrite_existing, error);
            return error ? quenlo::platform::SaveResult::failure(error.value(), "copy failed")
                         : quenlo::platform::SaveResult::success();
        },
        limit, argv[3], *rewriter, quenlo::platform::Existing::Replace,
        [&](const quenlo::recording::FitStep& step) {
            // Each step as it begins, on stderr: which scales the search tried, and when.
            std::fprintf(
                stderr, "%.1f s: %s %d%%\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                step.stage == quenlo::recording::FitStep::Stage::Trial ? "trial" : "write",
                step.percent);
        });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ok=%d too_big=%d percent=%d bytes=%llu trials=%d seconds=%.1f peak_rss_mb=%.1f\n",
                out.result.ok ? 1 : 0, out.tooBig ? 1 : 0, out.percent,
                static_cast<unsigned long long>(out.bytes), out.trials, seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return out.result.ok ? 0 : 1;
}
