#include "platform/gif/exact_palette.h"

#include <algorithm>

namespace quenlo::gif {
namespace {
constexpr int kMaxColours = 256;
// A stand-in further than this (distance(), about four levels of grey) from its colour, and
// than the latitude text gets there, is repaired when its area is coded exactly; a nearer one
// is not seen. Repairing every one cost the GTK desktop corpus 6% more bytes for 0.00003
// SSIM, and repairing what the latitude left (past four levels) 3-6% for 0.00005.
constexpr int kSeenOff = 150;
// The latitude text gets where its rows keep changing, still rows or not: the tighter room of
// still rows is for what a frame newly strays, and repairing what an earlier frame left within
// the wider one cost the GTK desktops 0.5-1.2% more bytes for 0.00002 SSIM.
constexpr LatitudeReach kRepairReach{kTextReach.most, kTextReach.varianceDivisor,
                                     kTextReach.varianceDivisor, kTextReach.firstMost};
}  // namespace

bool ExactPalette::code(const Rect& r, const std::uint32_t* picture, const ShownScreen& screen,
                        const std::vector<PixelState>& states, PixelLatitude& room,
                        IndexedFrame& frame) {
    table_.clear();
    frame.rect = r;
    frame.palette.clear();
    frame.indices.resize(r.area());
    frame.keep = -1;
    frame.textLike = true;
    frame.held.clear();
    std::vector<std::uint32_t>& palette = frame.palette;
    std::uint8_t* indices = frame.indices.data();
    const int stride = screen.width();

    // Changed pixels first: they decide whether the frame fits at all.
    bool anyUnchanged = false;
    std::uint32_t lastColour = 0xFFFFFFFFU;
    int lastIndex = 0;
    bool fits = true;
    forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
        for (int x = 0; fits && x < r.w; ++x) {
            if (states[i + x] != PixelState::Changed) {
                anyUnchanged = true;
                continue;
            }
            const std::uint32_t c = picture[at + x] & kRgb;
            if (c != lastColour) {
                lastIndex = table_.find(c, palette, kMaxColours);
                fits = lastIndex >= 0;
                lastColour = c;
            }
            indices[i + x] = static_cast<std::uint8_t>(lastIndex);
        }
    });
    if (!fits || !anyUnchanged) {
        return fits;
    }

    const std::uint32_t* shown = screen.shown();
    if (palette.size() == kMaxColours) {
        // No room for a transparent index: unchanged pixels are coded as what is shown.
        forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
            for (int x = 0; fits && x < r.w; ++x) {
                const PixelState s = states[i + x];
                if (s == PixelState::Changed) {
                    continue;
                }
                int idx = s == PixelState::StandIn ? table_.lookup(picture[at + x] & kRgb) : -1;
                if (idx < 0) {
                    idx = table_.lookup(shown[at + x]);
                }
                fits = idx >= 0;
                indices[i + x] = static_cast<std::uint8_t>(idx);
            }
        });
        return fits;
    }

    auto seenOff = [&](int off, int x, std::size_t i) {
        return off > kSeenOff &&
               off > room.of(x, static_cast<int>(i / static_cast<std::size_t>(r.w)), kRepairReach);
    };
    // One entry stays free for the transparent index, so repaired colours get indices
    // below 255 and 255 can mark the kept pixels until the transparent index is known.
    constexpr std::uint8_t kKept = 255;
    bool anyKept = false;
    forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
        for (int x = 0; x < r.w; ++x) {
            const PixelState s = states[i + x];
            if (s == PixelState::Changed) {
                continue;
            }
            const std::uint32_t c = picture[at + x] & kRgb;
            const int idx = s == PixelState::StandIn && seenOff(distance(c, shown[at + x]), x, i)
                                ? table_.find(c, palette, kMaxColours - 1)
                                : -1;
            anyKept = anyKept || idx < 0;
            indices[i + x] = idx < 0 ? kKept : static_cast<std::uint8_t>(idx);
        }
    });
    if (anyKept) {
        frame.keep = static_cast<int>(palette.size());
        palette.push_back(0);
        if (frame.keep != kKept) {
            std::replace(frame.indices.begin(), frame.indices.end(), kKept,
                         static_cast<std::uint8_t>(frame.keep));
        }
    }
    return true;
}

}  // namespace quenlo::gif
