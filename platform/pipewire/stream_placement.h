// Where each stream's monitor is on the desktop, when the portal does not say: the desktop's
// own outputs, matched to the streams.
#pragma once

#include <vector>

#include "platform/pipewire/monitor_layout.h"

namespace quenlo::pipewire {

// One output as the desktop arranges it (the compositor's, as the toolkit knows it).
struct Output {
    Rect logical;  // position and size in logical (unscaled) units
    int pixelWidth = 0;
    int pixelHeight = 0;
};

// Returns `monitors` as they are when the portal gave every one a position and no two overlap.
// Otherwise each monitor, in the portal's order, takes the place of the first output not yet
// taken whose pixels are its frames' size; then those left, of the first left whose logical
// size is the one the portal gave. Monitors of one size thus get the outputs of that size in
// the order given. A monitor
// that matches no output goes to the right of everything placed, so with no match at all they
// stand side by side in the portal's order.
std::vector<Monitor> placeOnOutputs(std::vector<Monitor> monitors,
                                    const std::vector<Output>& outputs);

}  // namespace quenlo::pipewire
