// Saving a recording at the largest scale whose file is no bigger than asked, found from the
// frames already recorded: the recording is written once at full size into a scratch folder,
// and written again smaller until a size fits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/encoder_service.h"
#include "platform/gif_rewriter.h"

namespace quenlo::recording {

inline constexpr int SMALLEST_FIT_PERCENT = 10;

struct FitOutcome {
    platform::SaveResult result;  // of the write to the target
    int percent = 100;            // the scale written (tooBig: the smallest one tried)
    std::uint64_t bytes = 0;      // the file's size (tooBig: at that smallest scale)
    bool tooBig = false;          // not even the smallest scale fits: nothing was written
    int trials = 0;               // smaller versions written to find it
};

// Where a fit is, for a progress line: writing the recording at full size, writing a smaller
// version to see its size (the `trial`-th, at `percent`), or writing the target at `percent`.
struct FitStep {
    enum class Stage { Recording, Trial, Target };
    Stage stage = Stage::Recording;
    int percent = 100;
    int trial = 0;
};
using FitProgress = std::function<void(const FitStep& step)>;

// `write(path)` saves the recording at full size to `path` (the encoder's safe save). At full
// size when that fits; else the largest percent from 10 to 99 that fits, looked for with a
// size model over the sizes seen, each guess checked by writing it. `existing` is for the one
// save to `target`: `write` is given `target` only then, and must honour it (see
// EncoderService::saveToFile). `progress`, when given, hears of each step before it is taken.
[[nodiscard]] FitOutcome saveToFit(
    const std::function<platform::SaveResult(const std::string& path)>& write,
    std::uint64_t fitBytes, const std::string& target, platform::GifRewriter& rewriter,
    platform::Existing existing = platform::Existing::Replace, const FitProgress& progress = {});

}  // namespace quenlo::recording
