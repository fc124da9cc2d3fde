// The lossless palette: a frame whose colours fit in one GIF colour table.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gif/colour_table.h"
#include "platform/gif/pixel_latitude.h"
#include "platform/gif/shown_screen.h"

namespace quenlo::gif {

class ExactPalette {
  public:
    // Codes r of `picture` losslessly into `frame` if its colours fit: Changed pixels take
    // their own colour, StandIn pixels visibly off (further than `room`, reset for r, gives
    // text) are repaired while their colour still fits, and the rest keep what is shown (the
    // transparent index; their shown colour instead where 256 colours leave no room for one).
    // False when the colours do not fit.
    bool code(const Rect& r, const std::uint32_t* picture, const ShownScreen& screen,
              const std::vector<PixelState>& states, PixelLatitude& room, IndexedFrame& frame);

  private:
    ColourTable table_;
};

}  // namespace quenlo::gif
