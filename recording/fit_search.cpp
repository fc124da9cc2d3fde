#include "recording/fit_search.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace quenlo::recording {

namespace {

constexpr int MAX_TRIALS = 8;

std::uint64_t fileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// Bytes grow about as the area, percent squared; the exponent is taken from two sizes seen
// where there are two, as text and flat colour do not shrink alike.
int guess(int lo, std::uint64_t loBytes, int hi, std::uint64_t hiBytes, std::uint64_t fitBytes) {
    double exponent = 2.0;
    if (lo > 0 && loBytes > 0 && hiBytes > loBytes) {
        exponent = std::log(static_cast<double>(hiBytes) / static_cast<double>(loBytes)) /
                   std::log(static_cast<double>(hi) / lo);
        exponent = std::clamp(exponent, 0.5, 3.0);
    }
    // A little under the model's answer: a size just over the limit costs another trial.
    const double p =
        hi * std::pow(0.98 * static_cast<double>(fitBytes) / static_cast<double>(hiBytes),
                      1.0 / exponent);
    return std::clamp(static_cast<int>(std::floor(p)), std::max(lo + 1, SMALLEST_FIT_PERCENT),
                      hi - 1);
}

}  // namespace

FitOutcome saveToFit(const std::function<platform::SaveResult(const std::string& path)>& write,
                     std::uint64_t fitBytes, const std::string& target,
                     platform::GifRewriter& rewriter, platform::Existing existing,
                     const FitProgress& progress) {
    const auto tell = [&](FitStep::Stage stage, int percent, int trial) {
        if (progress) {
            progress({stage, percent, trial});
        }
    };
    FitOutcome out;
    int error = 0;
    const std::unique_ptr<platform::ScratchFolder> scratch = rewriter.makeScratch(error);
    if (!scratch) {
        out.result =
            platform::SaveResult::failure(error, "Cannot make a folder to fit the recording in");
        return out;
    }
    const std::string full = scratch->path() + "/full.gif";
    tell(FitStep::Stage::Recording, 100, 0);
    out.result = write(full);
    if (!out.result.ok) {
        return out;
    }
    const platform::SaveResult recorded = out.result;
    const std::uint64_t fullBytes = fileSize(full);
    if (fullBytes <= fitBytes) {
        tell(FitStep::Stage::Target, 100, 0);
        out.result = write(target);
        out.bytes = fileSize(target);
        return out;
    }
    // lo fits (0: nothing yet), hi does not.
    int lo = 0;
    std::uint64_t loBytes = 0;
    int hi = 100;
    std::uint64_t hiBytes = fullBytes;
    const std::string trial = scratch->path() + "/trial.gif";
    // The largest version that fitted, kept to be placed at the target as it is.
    const std::string fits = scratch->path() + "/fits.gif";
    bool kept = false;
    while (hi - lo > 1 && hi > SMALLEST_FIT_PERCENT && out.trials < MAX_TRIALS) {
        // Out of tries before the smallest was seen: the smallest decides.
        const int p = out.trials == MAX_TRIALS - 1 && lo == 0
                          ? SMALLEST_FIT_PERCENT
                          : guess(lo, loBytes, hi, hiBytes, fitBytes);
        ++out.trials;
        tell(FitStep::Stage::Trial, p, out.trials);
        platform::SaveResult written =
            rewriter.rewrite(full, p, trial, platform::Existing::Replace);
        if (!written.ok) {
            out.result = written;
            return out;
        }
        const std::uint64_t bytes = fileSize(trial);
        if (bytes <= fitBytes) {
            lo = p;
            loBytes = bytes;
            std::error_code moved;
            std::filesystem::rename(trial, fits, moved);
            kept = !moved;
        } else {
            hi = p;
            hiBytes = bytes;
        }
    }
    if (lo == 0) {
        out.tooBig = true;
        out.percent = hi;
        out.bytes = hiBytes;
        out.result = platform::SaveResult::failure(0, "Too big even at the smallest scale");
        return out;
    }
    out.percent = lo;
    tell(FitStep::Stage::Target, lo, out.trials);
    out.result = kept ? rewriter.place(fits, target, existing)
                      : rewriter.rewrite(full, lo, target, existing);
    // The rewrite knows nothing of the recording: what it lacks is told as the full save told it.
    out.result.loss = recorded.loss;
    out.result.merged = recorded.merged;
    out.bytes = fileSize(target);
    return out;
}

}  // namespace quenlo::recording
