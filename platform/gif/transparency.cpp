#include "platform/gif/transparency.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/gif/colour_table.h"
#include "platform/gif/gif_blocks.h"

namespace quenlo::gif {
namespace {
constexpr std::size_t kFewKept = 4;  // a share of the rectangle: 1/4
}  // namespace

void extendRuns(IndexedFrame& frame, const std::uint32_t* shown, int stride) {
    if (frame.keep < 0) {
        return;
    }
    const Rect& r = frame.rect;
    const auto t = static_cast<std::uint8_t>(frame.keep);
    std::uint8_t* indices = frame.indices.data();
    const std::uint32_t* palette = frame.palette.data();
    forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
        std::uint8_t last = t;
        for (int x = 0; x < r.w; ++x) {
            std::uint8_t& idx = indices[i + x];
            if (idx == t && last != t && palette[last] == shown[at + x]) {
                idx = last;
            }
            last = idx;
        }
    });
    // And backwards: a run of kept pixels may start the run that follows it.
    forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
        std::uint8_t next = t;
        for (int x = r.w - 1; x >= 0; --x) {
            std::uint8_t& idx = indices[i + x];
            if (idx == t && next != t && palette[next] == shown[at + x]) {
                idx = next;
            }
            next = idx;
        }
    });
}

void repeatShown(IndexedFrame& frame, const std::uint32_t* shown, int stride) {
    if (frame.keep < 0) {
        return;
    }
    // The table numbers distinct colours in palette order; toIndex takes each back to the
    // first palette entry of that colour.
    ColourTable table;
    std::vector<std::uint32_t> distinct;
    std::array<std::uint8_t, 256> toIndex{};
    for (std::size_t k = 0; k < frame.palette.size(); ++k) {
        if (static_cast<int>(k) != frame.keep) {
            const int seq = table.find(frame.palette[k], distinct, 256);
            if (seq >= 0 && static_cast<std::size_t>(seq) + 1 == distinct.size()) {
                toIndex[static_cast<std::size_t>(seq)] = static_cast<std::uint8_t>(k);
            }
        }
    }
    const auto t = static_cast<std::uint8_t>(frame.keep);
    forEachRow(frame.rect, stride, [&](std::size_t at, std::size_t i) {
        for (int x = 0; x < frame.rect.w; ++x) {
            std::uint8_t& idx = frame.indices[i + x];
            if (idx == t) {
                const int seq = table.lookup(shown[at + x]);
                if (seq >= 0) {
                    idx = toIndex[static_cast<std::size_t>(seq)];
                }
            }
        }
    });
}

void compactPalette(IndexedFrame& frame) {
    std::array<int, 256> map{};
    map.fill(-1);
    for (std::uint8_t idx : frame.indices) {
        map[idx] = 0;
    }
    std::vector<std::uint32_t> used;
    for (std::size_t k = 0; k < frame.palette.size(); ++k) {
        if (map[k] == 0 && static_cast<int>(k) != frame.keep) {
            map[k] = static_cast<int>(used.size());
            used.push_back(frame.palette[k]);
        }
    }
    if (used.size() + (frame.keep >= 0 ? 1 : 0) >= frame.palette.size()) {
        return;
    }
    if (frame.keep >= 0) {
        map[static_cast<std::size_t>(frame.keep)] = static_cast<int>(used.size());
        frame.keep = static_cast<int>(used.size());
        used.push_back(0);
    }
    for (std::uint8_t& idx : frame.indices) {
        idx = static_cast<std::uint8_t>(map[idx]);
    }
    frame.palette = std::move(used);
}

void TransparencyVariants::append(IndexedFrame& frame, const std::uint32_t* picture,
                                  const std::uint32_t* shown, const std::vector<PixelState>& states,
                                  int stride, PixelLatitude& room, std::uint16_t delayCs,
                                  bool quick, std::vector<std::uint8_t>& out) {
    // Pixels may stray from their colours where the eye does not see it and LZW strings run
    // longer that way: on text and UI less than on photos. Catching up codes plainly.
    const bool lossy = !quick;
    const LatitudeReach reach = frame.textLike ? kTextReach : kPictureReach;
    // Coded into buffers kept from frame to frame, then copied out at their exact size:
    // the frames a recording keeps in memory then hold no spare capacity.
    auto prepare = [&](IndexedFrame& f) {
        extendRuns(f, shown, stride);
        if (!f.global) {
            compactPalette(f);
        }
    };
    auto code = [&](IndexedFrame& f, std::vector<std::uint8_t>& into) {
        into.clear();
        if (lossy) {
            appendLossyImage(
                into, f.rect, delayCs, f.indices.data(),
                {f.palette, f.keep, f.rect, stride, picture, shown, states.data(), room, reach},
                f.global);
        } else {
            appendImage(into, f.rect, delayCs, f.keep, f.palette, f.indices.data(),
                        LzwEffort::Plain, f.global);
        }
    };
    // The variants differ only in kept pixels: where those are few (video, noise), the
    // second would cost a whole LZW pass to win a few bytes.
    bool both = frame.keep >= 0 && !quick;
    if (both) {
        const auto kept = static_cast<std::size_t>(std::count(
            frame.indices.begin(), frame.indices.end(), static_cast<std::uint8_t>(frame.keep)));
        both = kept >= frame.indices.size() / kFewKept;
    }
    bool transparent = true;
    if (both) {
        variant_ = frame;
        repeatShown(variant_, shown, stride);
        prepare(variant_);
    }
    prepare(frame);
    if (both) {
        // Where a quick guess (plain LZW on a few stretches) puts one variant a quarter ahead,
        // only that one is coded: on UI content the transparent one is often several times
        // shorter, and coding both took a third of the encoder's time.
        const std::uint64_t t = sampledLzwBits(frame.indices.data(), frame.indices.size(),
                                               indexBits(frame.palette.size()));
        const std::uint64_t r = sampledLzwBits(variant_.indices.data(), variant_.indices.size(),
                                               indexBits(variant_.palette.size()));
        if (4 * t < 3 * r) {
            both = false;
        } else if (4 * r < 3 * t) {
            both = false;
            transparent = false;
        }
    }
    if (both || !transparent) {
        code(variant_, repeated_);
    }
    if (transparent) {
        code(frame, transparent_);
    }
    const bool repeatedWins = !transparent || (both && repeated_.size() < transparent_.size());
    if (repeatedWins && lossy) {
        std::swap(frame, variant_);  // it shows what was coded
    }
    const std::vector<std::uint8_t>& shorter = repeatedWins ? repeated_ : transparent_;
    out.reserve(out.size() + shorter.size());
    out.insert(out.end(), shorter.begin(), shorter.end());
}

}  // namespace quenlo::gif
