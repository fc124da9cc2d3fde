// Smooth photo areas mapped to a palette: a gradient coded with each pixel's nearest colour
// turns into flat bands. Where the picture is smooth and its colour lies between two palette
// colours, an ordered pattern mixes them in the proportion that averages to it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gif/lossy_palette.h"
#include "platform/gif/pixel_latitude.h"
#include "platform/gif/shown_screen.h"

namespace quenlo::gif {

// `picture` is screen-sized. Rechooses the index of each Changed pixel of r that `frame` codes with
// its nearest palette colour (not `keep`) where the picture is smooth around it and the palette
// lacks its colour. The pattern is fixed to the screen, not to r: a colour at a place is coded the
// same in every frame, so a still photo stays still when its neighbourhood is coded again, and what
// repeats across frames still codes as a repeat. Only on the first frame and on rows that
// have been still (kStillFrames): there a photo is looked at, where on video a pattern costs
// bytes every frame and the motion hides the bands (video-1080: 26% more bytes, SSIM -0.006).
void ditherSmooth(const Rect& r, const std::uint32_t* picture, const ShownScreen& screen,
                  const std::vector<PixelState>& states, LossyPalette& palette,
                  IndexedFrame& frame);

}  // namespace quenlo::gif
