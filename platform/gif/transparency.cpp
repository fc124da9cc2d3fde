#include "platform/gif/transparency.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/gif/colour_table.h"
#include "platform/gif/gif_blocks.h"

namespace quenlo::gif {
namespace {
constexpr std::size_t kFewKept = 4;  // a share of the rectangle: 1/4
// A kept table can only win once a table has filled more than once: about 12-bit codes.
constexpr std::size_t kTwoTables = std::size_t{2} * 4096 * 12 / 8;
// And where the frame sits on LZW's floor, under a quarter of a bit a pixel (a few sparse
// changes in a large rectangle): denser frames never won, and a trial costs a pass.
constexpr std::size_t kSparseBitsPerPixel = 4;  // 1/4
// Frames between trials of the other coding: the content of a recording changes slowly,
// and a trial costs a whole LZW pass more. After a trial that lost, the next comes after 1,
// 2, 4... frames, up to this: a recording's first frame (a whole screen) or one odd frame
// does not keep the sparse frames after it from the coding that suits them.
constexpr unsigned kTrialEvery = 16;
}  // namespace

void extendRuns(IndexedFrame& frame, const std::uint32_t* shown, int stride) {
    if (frame.keep < 0) {
        return;
    }
    const Rect& r = frame.rect;
    const auto t = static_cast<std::uint8_t>(frame.keep);
    const std::uint32_t* palette = frame.palette.data();
    const auto w = static_cast<std::size_t>(r.w);
    // Run by run of kept pixels: the left neighbour's colour goes on rightwards while it is
    // what is shown, then what is left of the run takes the right neighbour's leftwards. The
    // same as one pass forwards and one backwards over every pixel, in one pass over the runs.
    forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
        std::uint8_t* row = frame.indices.data() + i;
        const std::uint32_t* seen = shown + at;
        std::size_t x = 0;
        while (x < w) {
            const void* found = std::memchr(row + x, t, w - x);
            if (found == nullptr) {
                break;
            }
            const auto start =
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - row);
            std::size_t end = start + 1;
            while (end < w && row[end] == t) {
                ++end;
            }
            std::size_t from = start;
            if (start > 0) {
                const std::uint8_t left = row[start - 1];
                const std::uint32_t colour = palette[left];
                while (from < end && seen[from] == colour) {
                    row[from++] = left;
                }
            }
            if (end < w) {
                const std::uint8_t right = row[end];
                const std::uint32_t colour = palette[right];
                for (std::size_t k = end; k > from && seen[k - 1] == colour;) {
                    row[--k] = right;
                }
            }
            x = end;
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
    // Kept pixels come in runs of one shown colour: the last lookup is asked first.
    std::uint32_t lastColour = 0xFFFFFFFFU;  // never a colour: alpha is masked off
    std::uint8_t lastIndex = t;
    const auto w = static_cast<std::size_t>(frame.rect.w);
    forEachRow(frame.rect, stride, [&](std::size_t at, std::size_t i) {
        std::uint8_t* row = frame.indices.data() + i;
        std::size_t x = 0;
        while (x < w) {
            const void* found = std::memchr(row + x, t, w - x);
            if (found == nullptr) {
                break;
            }
            x = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - row);
            for (; x < w && row[x] == t; ++x) {
                const std::uint32_t c = shown[at + x];
                if (c != lastColour) {
                    const int seq = table.lookup(c);
                    lastColour = c;
                    lastIndex = seq >= 0 ? toIndex[static_cast<std::size_t>(seq)] : t;
                }
                row[x] = lastIndex;
            }
        }
    });
}

void compactPalette(IndexedFrame& frame) {
    // Both passes go over every index of the frame: eight at a time, byte tables only.
    std::uint8_t* indices = frame.indices.data();
    const std::size_t n = frame.indices.size();
    constexpr std::size_t kStep = 8;
    std::array<std::uint8_t, 256> seen{};
    std::size_t k = 0;
    for (; k + kStep <= n; k += kStep) {
        for (std::size_t j = 0; j < kStep; ++j) {
            seen[indices[k + j]] = 1;
        }
    }
    for (; k < n; ++k) {
        seen[indices[k]] = 1;
    }
    std::array<std::uint8_t, 256> map{};
    std::vector<std::uint32_t> used;
    for (std::size_t e = 0; e < frame.palette.size(); ++e) {
        if (seen[e] != 0 && static_cast<int>(e) != frame.keep) {
            map[e] = static_cast<std::uint8_t>(used.size());
            used.push_back(frame.palette[e]);
        }
    }
    if (used.size() + (frame.keep >= 0 ? 1 : 0) >= frame.palette.size()) {
        return;
    }
    if (frame.keep >= 0) {
        map[static_cast<std::size_t>(frame.keep)] = static_cast<std::uint8_t>(used.size());
        frame.keep = static_cast<int>(used.size());
        used.push_back(0);
    }
    for (k = 0; k + kStep <= n; k += kStep) {
        for (std::size_t j = 0; j < kStep; ++j) {
            indices[k + j] = map[indices[k + j]];
        }
    }
    for (; k < n; ++k) {
        indices[k] = map[indices[k]];
    }
    frame.palette = std::move(used);
}

void TransparencyVariants::append(IndexedFrame& frame, const std::uint32_t* shown,
                                  const std::vector<PixelState>& states, int stride,
                                  PixelLatitude& room, std::uint16_t delayCs, bool quick,
                                  std::vector<std::uint8_t>& out) {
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
    // Now and then the frame is also coded with kept tables (a trial, below); while that
    // wins, frames are coded so in place of the lossy coder.
    // A trial stays due until a frame the gates below let in: frames too small to fill two
    // tables within the budget of a sparse one never win there.
    const bool trial = lossy && untilTrial_ == 0;
    if (lossy && !trial) {
        --untilTrial_;
    }
    const std::size_t budget = frame.indices.size() / kSparseBitsPerPixel;
    const bool keptTables = lossy && keptTablesWin_ && !trial && budget >= kTwoTables * 8;
    // `sampled`: the guess below for f, if made (LZW's own look at noise is the same).
    auto code = [&](IndexedFrame& f, std::vector<std::uint8_t>& into, std::uint64_t sampled) {
        into.clear();
        if (keptTables) {
            // No latitude then: where kept tables win, the frame is a few exact colours. One
            // that is no longer sparse gives up early and is coded as any other from then on.
            if (appendImage(into, f.rect, delayCs, f.keep, f.palette, f.indices.data(),
                            LzwEffort::Kept, f.global, sampled, budget)) {
                return;
            }
            into.clear();
            keptTablesWin_ = false;
            untilTrial_ = 0;  // due again, for the next frame sparse enough to try
        }
        if (lossy) {
            appendLossyImage(into, f.rect, delayCs, f.indices.data(),
                             {f.palette, f.keep, shown, states.data(), room, reach,
                              f.held.empty() ? nullptr : f.held.data()},
                             f.global, sampled);
        } else {
            appendImage(into, f.rect, delayCs, f.keep, f.palette, f.indices.data(),
                        LzwEffort::Plain, f.global, sampled);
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
    std::uint64_t t = 0;
    std::uint64_t r = 0;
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
        t = sampledLzwBits(frame.indices.data(), frame.indices.size(),
                           indexBits(frame.palette.size()));
        r = sampledLzwBits(variant_.indices.data(), variant_.indices.size(),
                           indexBits(variant_.palette.size()));
        if (keptTables) {
            // Coding both with kept tables would cost twice a slow pass: the guess decides.
            both = false;
            transparent = t <= r;
        } else if (4 * t < 3 * r) {
            both = false;
        } else if (4 * r < 3 * t) {
            both = false;
            transparent = false;
        }
    }
    if (both || !transparent) {
        code(variant_, repeated_, r);
    }
    if (transparent) {
        code(frame, transparent_, t);
    }
    const bool repeatedWins = !transparent || (both && repeated_.size() < transparent_.size());
    if (repeatedWins && lossy) {
        std::swap(frame, variant_);  // it shows what was coded
    }
    const std::vector<std::uint8_t>* shorter = repeatedWins ? &repeated_ : &transparent_;
    const std::size_t bits = shorter->size() * 8;
    if (trial && shorter->size() >= kTwoTables &&
        bits * kSparseBitsPerPixel < frame.indices.size()) {
        // The same indices (what was coded: it shows the same), with full tables kept,
        // given up as soon as they fall behind.
        keptTables_.clear();
        keptTablesWin_ =
            appendImage(keptTables_, frame.rect, delayCs, frame.keep, frame.palette,
                        frame.indices.data(), LzwEffort::Kept, frame.global, 0, bits) &&
            keptTables_.size() < shorter->size();
        if (keptTablesWin_) {
            shorter = &keptTables_;
            untilTrial_ = kTrialEvery - 1;
            lostGap_ = 1;
        } else {
            untilTrial_ = lostGap_ - 1;
            lostGap_ = std::min(2 * lostGap_, kTrialEvery);
        }
    }
    out.reserve(out.size() + shorter->size());
    out.insert(out.end(), shorter->begin(), shorter->end());
}

}  // namespace quenlo::gif
