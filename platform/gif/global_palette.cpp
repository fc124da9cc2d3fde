#include "platform/gif/global_palette.h"

#include <algorithm>
#include <array>

#include "platform/gif/lzw.h"

namespace quenlo::gif {
namespace {

constexpr std::size_t kEntries = 256;
constexpr std::size_t kSampled = std::size_t{3} * 32768;  // what sampledLzwBits reads at most
// Once the table is full, a colour it lacks may take its nearest colour in the table when
// that is within kNearEnough (distance(), about sixteen grey levels) and the colour holds at
// most 1/kRareShare of the rectangle: the shades of anti-aliased text and icon edges, which
// differ a little from frame to frame. Backgrounds and text colours hold more and stay
// exact. Measured: a GTK desktop at 720p 18% fewer bytes, a terminal 10%, SSIM unchanged
// to five places (600 and 1%); with the lossy coding of text, 2400 and 10% took another 2%
// off a GTK desktop at 1080p for the same SSIM.
constexpr int kNearEnough = 2400;
constexpr std::size_t kRareShare = 10;

}  // namespace

void GlobalPalette::reset(const std::vector<std::uint32_t>& colours) {
    colours_.clear();
    listed_.clear();
    table_.clear();
    if (colours.empty()) {
        return;
    }
    colours_.push_back(0);
    for (std::size_t k = 1; k < colours.size(); ++k) {
        table_.find(colours[k], listed_, static_cast<int>(kEntries) - 1);
        colours_.push_back(colours[k]);
    }
}

int GlobalPalette::nearest(std::uint32_t c) const {
    int best = -1;
    int bestDistance = kNearEnough + 1;
    for (std::size_t g = 1; g < colours_.size(); ++g) {
        const int d = distance(colours_[g], c);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(g);
        }
    }
    return best;
}

void GlobalPalette::adopt(IndexedFrame& frame) {
    // Only the colours the frame uses: a kept palette lists many it does not.
    const std::array<std::size_t, kEntries> uses =
        countUses(frame.indices.data(), frame.indices.size());
    const std::size_t rare = frame.indices.size() / kRareShare;
    const std::size_t have = colours_.empty() ? 1 : colours_.size();
    std::array<std::uint8_t, kEntries> map{};
    std::array<bool, kEntries> added{};
    std::size_t adding = 0;
    std::size_t highest = 0;
    std::size_t own = frame.keep >= 0 ? 1 : 0;  // the entries of a compacted table of its own
    for (std::size_t k = 0; k < frame.palette.size(); ++k) {
        if (uses[k] == 0 || static_cast<int>(k) == frame.keep) {
            continue;  // the transparent index is entry 0
        }
        ++own;
        const int found = table_.lookup(frame.palette[k]);
        std::size_t entry = 0;
        if (found >= 0) {
            entry = static_cast<std::size_t>(found) + 1;
        } else if (have + adding < kEntries) {
            entry = have + adding++;
            added[k] = true;
        } else {
            const int near = uses[k] <= rare ? nearest(frame.palette[k]) : -1;
            if (near < 0) {
                return;
            }
            entry = static_cast<std::size_t>(near);
        }
        map[k] = static_cast<std::uint8_t>(entry);
        highest = std::max(highest, entry);
    }
    const int bits = indexBits(highest + 1);
    const int ownBits = indexBits(own);
    const std::size_t count = frame.indices.size();
    if (bits > ownBits) {
        // Wider codes for every pixel against the 3 * 2^bits bytes of a table of its own:
        // a guess from plain LZW on a sample, scaled to the frame.
        const std::uint64_t wide = sampledLzwBits(frame.indices.data(), count, bits, &map);
        const std::uint64_t narrow = sampledLzwBits(frame.indices.data(), count, ownBits);
        const std::size_t sampled = std::max<std::size_t>(1, std::min(count, kSampled));
        const std::uint64_t extra = wide > narrow ? (wide - narrow) * count / sampled / 8 : 0;
        if (extra >= (std::uint64_t{3} << ownBits)) {
            return;
        }
    }
    if (colours_.empty()) {
        colours_.push_back(0);
    }
    for (std::size_t k = 0; k < frame.palette.size(); ++k) {
        if (added[k]) {
            table_.find(frame.palette[k], listed_, static_cast<int>(kEntries) - 1);
            colours_.push_back(frame.palette[k]);
        }
    }
    for (std::uint8_t& idx : frame.indices) {
        idx = map[idx];
    }
    frame.palette.assign(colours_.begin(),
                         colours_.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(colours_.size(), std::size_t{1} << bits)));
    frame.keep = frame.keep >= 0 ? 0 : -1;
    frame.global = true;
}

}  // namespace quenlo::gif
