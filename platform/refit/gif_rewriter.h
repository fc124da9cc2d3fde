// The GifRewriter over giflib's decoder, the picture's resampler and our encoder: frames are
// decoded one at a time as a viewer shows them, reduced, and encoded again, so memory stays
// that of a frame or two whatever the recording's length.
#pragma once

#include <memory>
#include <string>

#include "platform/gif_rewriter.h"

namespace quenlo::refit {

// Scratch folders go under `cacheDir` (empty: the encoder's spool folders), and so do the
// new encoder's spool files.
std::unique_ptr<platform::GifRewriter> makeGifRewriter(std::string cacheDir = {});

}  // namespace quenlo::refit
