#include "platform/pipewire/stream_placement.h"

#include <algorithm>
#include <climits>

namespace quenlo::pipewire {

namespace {

// The frames' pixels are the surer sign: xdg-desktop-portal-wlr 0.7 reports an output's mode
// as its "logical" size, which differs at any scale but 1.
bool samePixels(const Monitor& m, const Output& o) {
    return m.width == o.pixelWidth && m.height == o.pixelHeight;
}
bool sameLogicalSize(const Monitor& m, const Output& o) {
    return m.logicalSize && m.logicalSize->first == o.logical.width &&
           m.logicalSize->second == o.logical.height;
}

}  // namespace

std::vector<Monitor> placeOnOutputs(std::vector<Monitor> monitors,
                                    const std::vector<Output>& outputs) {
    if (reportedPlaces(monitors)) {
        return monitors;
    }
    std::vector<bool> taken(outputs.size(), false);
    std::vector<bool> placed(monitors.size(), false);
    int right = INT_MIN;
    int top = INT_MAX;
    for (const auto sameSize : {samePixels, sameLogicalSize}) {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            for (std::size_t k = 0; k < outputs.size() && !placed[i]; ++k) {
                if (taken[k] || !sameSize(monitors[i], outputs[k])) {
                    continue;
                }
                const Rect& r = outputs[k].logical;
                monitors[i].position = std::pair{r.x, r.y};
                monitors[i].logicalSize = std::pair{r.width, r.height};
                right = std::max(right, r.x + r.width);
                top = std::min(top, r.y);
                taken[k] = true;
                placed[i] = true;
            }
        }
    }
    if (right == INT_MIN) {
        right = 0;
        top = 0;
    }
    // The rest keep their order, to the right of the desktop as far as it is known.
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (placed[i]) {
            continue;
        }
        Monitor& m = monitors[i];
        const std::pair<int, int> size = m.logicalSize.value_or(std::pair{m.width, m.height});
        m.position = std::pair{right, top};
        m.logicalSize = size;
        right += size.first;
    }
    return monitors;
}

}  // namespace quenlo::pipewire
