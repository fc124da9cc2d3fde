#include "platform/gif/lossy_palette.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/gif/colour_table.h"
#include "platform/gif/photo_dither.h"

namespace quenlo::gif {
namespace {

struct LiqAttrDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct LiqImageDeleter {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct LiqResultDeleter {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

constexpr std::size_t kBins = std::size_t{1} << 18;
constexpr std::int16_t kSeveral = -2;
// A colour holding this share of the sample (1/kDominantShare) is a background, a text
// colour or a flat area: it is kept exact, since on flat areas an error of one level shows
// (and costs SSIM) where on photos and edges it does not. At most kMaxDominant of them.
// Text-like samples (few distinct colours: UI, text) hold their flat colours in smaller
// shares: a GTK desktop's button gradients, 0.2% of a 720p screen each, came out a level
// off (SSIM 0.99959 -> 0.99996 at 0.2% fewer bytes). Photos and video hide such errors,
// and there fixed colours only take their palette's room (video: 9% more bytes at 1/1000).
constexpr std::size_t kDominantShare = 500;
constexpr std::size_t kTextDominantShare = 2000;
constexpr std::size_t kMaxDominant = 64;
// The first few of them are held whatever the kept palette: where it has no room, a new one.
constexpr std::size_t kMostCommon = 4;
// Samples with at most this many distinct colours are text-like.
constexpr std::size_t kTextColours = 4096;
// The entries a first frame's text-like palette is quantized to (the dominant colours may
// take the rest later). At quality 100 the quantizer spent all 255 on the rarest shades of
// anti-aliasing, each a string of its own to LZW; merged into 192 they cost a spreadsheet's
// first frame 1.1% fewer bytes and a GTK desktop's 1.6%, for 0.0001 and 0.00003 of SSIM, the
// flat colours exact. Later palettes keep 255: at 192 a gradient beside a dark editor, coded
// behind schedule, came out at 28 dB where 255 keep it above 35.
constexpr int kTextEntries = 192;

constexpr int kCachedBits = 12;
constexpr std::size_t kCached = std::size_t{1} << kCachedBits;
constexpr std::uint32_t kNoColour = 0xFFFFFFFFU;  // never a colour: alpha is masked off

std::uint32_t binOf(std::uint32_t c) {
    return ((c >> 18) & 0x3FU) << 12 | ((c >> 10) & 0x3FU) << 6 | ((c >> 2) & 0x3FU);
}

// A fixed 6x7x6 cube: needs no quantizer, so it serves when the quantizer fails (out of
// memory).
constexpr int kCubeR = 6;
constexpr int kCubeG = 7;
constexpr int kCubeB = 6;

int cubeGreen(int level) { return level * 85 / 2; }  // 0, 42, 85, 127, 170, 212, 255

std::vector<std::uint32_t> cube() {
    std::vector<std::uint32_t> out;
    for (int r = 0; r < kCubeR; ++r) {
        for (int g = 0; g < kCubeG; ++g) {
            for (int b = 0; b < kCubeB; ++b) {
                out.push_back(
                    static_cast<std::uint32_t>((r * 51) << 16 | cubeGreen(g) << 8 | b * 51));
            }
        }
    }
    return out;
}

// A changed pixel is left as it is shown when that is as close to its new colour as the
// palette's stand-in would be: no worse to look at, and a transparent pixel codes smaller.
bool closeEnough(std::uint32_t colour, std::uint32_t shown, std::uint32_t standIn) {
    return shown == standIn || distance(colour, shown) <= distance(colour, standIn);
}

// Fills `frame` for r with `palette` and a transparent index (none on a blank screen):
// Changed pixels take indexOf(colour) unless what is shown is close enough; the rest are
// kept.
template <typename IndexOf>
void mapChanged(const Rect& r, const std::uint32_t* picture, const ShownScreen& screen,
                const std::vector<PixelState>& states, const std::vector<std::uint32_t>& palette,
                IndexedFrame& frame, IndexOf&& indexOf) {
    frame.rect = r;
    frame.palette = palette;
    frame.indices.resize(r.area());
    frame.keep = -1;
    frame.textLike = false;
    frame.held.clear();
    if (!screen.blank()) {
        frame.keep = static_cast<int>(frame.palette.size());
        frame.palette.push_back(0);
    }
    const auto keep = static_cast<std::uint8_t>(frame.keep);
    const std::uint32_t* shown = screen.shown();
    // Pages and UI repeat a colour along a row, over a row of what is shown: its index, and
    // whether what is shown will do, are worked out once a run.
    std::uint32_t lastColour = kNoColour;
    std::uint32_t lastShown = kNoColour;
    std::uint8_t lastIndex = 0;
    std::uint8_t lastCoded = 0;
    // Locals, not the vectors' members: a byte stored may alias anything in memory, and the
    // loop would load those again after every index it writes.
    std::uint8_t* const out = frame.indices.data();
    const PixelState* const state = states.data();
    const std::uint32_t* const colours = frame.palette.data();
    const bool transparent = frame.keep >= 0;
    const int w = r.w;
    forEachRow(r, screen.width(), [&](std::size_t at, std::size_t i) {
        for (int x = 0; x < w; ++x) {
            if (state[i + x] != PixelState::Changed) {
                out[i + x] = keep;
                continue;
            }
            const std::uint32_t c = picture[at + x] & kRgb;
            const std::uint32_t seen = shown[at + x];
            if (c != lastColour) {
                lastColour = c;
                lastIndex = indexOf(c);
                lastShown = kNoColour;
            }
            if (seen != lastShown) {
                lastShown = seen;
                lastCoded =
                    transparent && closeEnough(c, seen, colours[lastIndex]) ? keep : lastIndex;
            }
            out[i + x] = lastCoded;
        }
    });
}

}  // namespace

void sampleChanged(const Rect& r, const std::uint32_t* picture, int stride,
                   const std::vector<PixelState>& states, std::size_t cap,
                   std::vector<std::uint32_t>& sample) {
    const auto total =
        static_cast<std::size_t>(std::count(states.begin(), states.end(), PixelState::Changed));
    const std::size_t step = total / cap + 1;
    sample.clear();
    // Jittered steps: a fixed stride would keep hitting the same columns and miss
    // whatever lies between them (a screen edge, a thin window border).
    std::uint32_t jitter = 0x9E3779B9U;
    std::size_t skip = 0;
    // A long skip passes over whole chunks of states, counted without a branch a pixel.
    constexpr std::size_t kChunk = 16;
    const auto changedIn = [](const PixelState* s) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < kChunk; ++k) {
            n += s[k] == PixelState::Changed ? 1 : 0;
        }
        return n;
    };
    // PixelState is one byte: runs of other states are passed over with memchr.
    static_assert(sizeof(PixelState) == 1);
    const auto changed = static_cast<int>(PixelState::Changed);
    const auto w = static_cast<std::size_t>(r.w);
    forEachRow(r, stride, [&](std::size_t at, std::size_t i) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(states.data() + i);
        for (std::size_t x = 0; x < w; ++x) {
            if (skip >= kChunk && x + kChunk <= w) {
                skip -= changedIn(states.data() + i + x);
                x += kChunk - 1;
                continue;
            }
            if (row[x] != changed) {
                const void* next = std::memchr(row + x, changed, w - x);
                if (next == nullptr) {
                    break;
                }
                x = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - row);
            }
            if (skip > 0) {
                --skip;
                continue;
            }
            jitter ^= jitter << 13;
            jitter ^= jitter >> 17;
            jitter ^= jitter << 5;
            skip = step > 1 ? step / 2 + jitter % step : 0;
            sample.push_back(picture[at + x] & kRgb);
        }
    });
}

LossyPalette::LossyPalette()
    : nearest_(kBins, -1),
      inBin_(kBins, -1),
      cachedColour_(kCached, kNoColour),
      cachedIndex_(kCached) {}

void LossyPalette::findDominant(const std::vector<std::uint32_t>& sample) {
    distinct_.assign(sample.begin(), sample.end());
    std::sort(distinct_.begin(), distinct_.end());
    // Counted per colour, and kept by each share; which share applies is known once the
    // distinct colours are counted.
    const std::size_t least = std::max<std::size_t>(2, sample.size() / kTextDominantShare);
    std::vector<std::pair<std::size_t, std::uint32_t>> common;
    std::size_t colours = 0;
    for (std::size_t i = 0; i < distinct_.size();) {
        std::size_t j = i;
        while (j < distinct_.size() && distinct_[j] == distinct_[i]) {
            ++j;
        }
        if (j - i >= least) {
            common.emplace_back(j - i, distinct_[i]);
        }
        ++colours;
        i = j;
    }
    const bool textLike = colours <= kTextColours;
    sampleTextLike_ = textLike;
    const std::size_t atLeast =
        textLike ? least : std::max<std::size_t>(2, sample.size() / kDominantShare);
    std::sort(common.begin(), common.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    frequent_.clear();
    dominant_.clear();
    for (const auto& [count, colour] : common) {
        if (frequent_.size() < kMaxDominant) {
            frequent_.push_back(colour);
        }
        if (count >= atLeast && dominant_.size() < kMaxDominant) {
            dominant_.push_back(colour);
        }
    }
}

void LossyPalette::resetLookups() {
    std::fill(cachedColour_.begin(), cachedColour_.end(), kNoColour);
    std::fill(nearest_.begin(), nearest_.end(), std::int16_t{-1});
    std::fill(inBin_.begin(), inBin_.end(), std::int16_t{-1});
    exact_.clear();
    exactColours_.clear();
    toIndex_.clear();
    for (std::size_t k = 0; k < colours_.size(); ++k) {
        const std::uint32_t c = colours_[k];
        std::int16_t& bin = inBin_[binOf(c)];
        bin = bin == -1 ? static_cast<std::int16_t>(k) : kSeveral;
        const int seq = exact_.find(c, exactColours_, 256);
        if (seq >= 0 && static_cast<std::size_t>(seq) == toIndex_.size()) {
            toIndex_.push_back(static_cast<std::uint8_t>(k));
        }
    }
}

void LossyPalette::holdDominant() {
    // Appended while there is room, so the indices the palette had keep their colours:
    // what earlier frames coded with it still maps alike. A full table is left as it is
    // until a palette is made anew: giving an entry to the colour cost a scrolled browser
    // page 2% and video 1% more bytes, and a new palette for one colour gave up the first
    // frame's palette for one of the later frames' lower quality (video SSIM 0.978 -> 0.969).
    bool added = false;
    for (std::uint32_t c : dominant_) {
        if (colours_.size() < 255 && exact_.lookup(c) < 0) {
            colours_.push_back(c);
            added = true;
        }
    }
    if (added) {
        resetLookups();
    }
}

bool LossyPalette::holdsMostCommon() const {
    // A palette made for noise suits anything by its error, yet a dark editor's background
    // after it came out the noise's nearest colour over the whole screen: a full table that
    // lacks one of the few most common colours is made anew.
    std::size_t missing = 0;
    for (std::size_t k = 0; k < std::min(dominant_.size(), kMostCommon); ++k) {
        missing += exact_.lookup(dominant_[k]) < 0 ? 1 : 0;
    }
    return colours_.size() + missing <= 255;
}

bool LossyPalette::choose(const std::vector<std::uint32_t>& sample, Effort effort, bool strict) {
    // Keeping the palette while it still fits maps the same colours to the same indices
    // as before, so areas shown again come out equal to what is shown (and transparent),
    // and colours do not flicker between frames.
    findDominant(sample);
    // Photos and video hide a flat colour a level off, and there a new palette (at the later
    // frames' quality) for one colour cost video-1080 0.006 SSIM: they ask it only when
    // catching up, which may spend bytes but never colours.
    const bool holdAll = sampleTextLike_ || effort.catchUp;
    if (suits(sample) && (!holdAll || holdsMostCommon())) {
        holdDominant();
        return false;
    }
    if (!quantize(sample, effort.speed, strict)) {
        colours_ = cube();
        textLike_ = false;
    }
    resetLookups();
    holdDominant();
    error_ = error(sample);
    return true;
}

bool LossyPalette::suits(const std::vector<std::uint32_t>& sample) {
    return !colours_.empty() && error(sample) <= error_ * 1.5 + 4.0;
}

std::uint8_t LossyPalette::nearest(std::uint32_t c) {
    const std::uint32_t slot = (c * 2654435761U) >> (32 - kCachedBits);
    if (cachedColour_[slot] == c) {
        return cachedIndex_[slot];
    }
    const std::uint8_t index = lookUp(c);
    cachedColour_[slot] = c;
    cachedIndex_[slot] = index;
    return index;
}

std::uint8_t LossyPalette::lookUp(std::uint32_t c) {
    const std::uint32_t key = binOf(c);
    const std::int16_t in = inBin_[key];
    if (in >= 0 && colours_[static_cast<std::size_t>(in)] == c) {
        return static_cast<std::uint8_t>(in);
    }
    if (in == kSeveral) {
        const int seq = exact_.lookup(c);
        if (seq >= 0) {
            return toIndex_[static_cast<std::size_t>(seq)];
        }
    }
    std::int16_t& hit = nearest_[key];
    if (hit >= 0) {
        return static_cast<std::uint8_t>(hit);
    }
    const std::uint32_t centre =
        ((key >> 12) << 18) | (((key >> 6) & 0x3FU) << 10) | ((key & 0x3FU) << 2) | 0x020202U;
    int best = 0;
    int bestDist = 1 << 30;
    for (std::size_t i = 0; i < colours_.size(); ++i) {
        const int d = distance(centre, colours_[i]);
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    hit = static_cast<std::int16_t>(best);
    return static_cast<std::uint8_t>(best);
}

double LossyPalette::error(const std::vector<std::uint32_t>& sample) {
    double sum = 0;
    for (std::uint32_t c : sample) {
        const std::uint32_t p = colours_[nearest(c)];
        for (int s = 0; s < 24; s += 8) {
            const double d = static_cast<double>((c >> s) & 0xFFU) - ((p >> s) & 0xFFU);
            sum += d * d;
        }
    }
    return sample.empty() ? 0 : sum / (3.0 * static_cast<double>(sample.size()));
}

int LossyPalette::target(bool strict) {
    // Text and flat UI (anti-aliased glyphs on a few backgrounds: hundreds to a few thousand
    // colours) get every colour the table has: a terminal at 95 loses 0.0001 SSIM for 0.5%
    // of bytes. So does the first frame: its still parts stay for the whole recording (a
    // photo beside a terminal at 95 kept 43.5 dB where the sierra chain kept 44.8, and 2x
    // its flat blocks; at 100 45.5 dB, 1.4x, for 25% more bytes, 0.86x the bayer chain's).
    // Photos and gradients that move have far more colours and hide the error, so later
    // palettes aim lower (below 65 the desktop corpus loses SSIM quickly).
    const auto colours = static_cast<std::size_t>(std::unique(distinct_.begin(), distinct_.end()) -
                                                  distinct_.begin());
    textLike_ = colours <= kTextColours;
    if (textLike_) {
        return 100;
    }
    return strict ? 100 : 65;
}

bool LossyPalette::quantize(const std::vector<std::uint32_t>& sample, int speed, bool strict) {
    // libimagequant picks the colours from the sample: its histogram and k-means cost grow
    // with pixel count, and a sample gives the same colours. Its own remapping (and
    // dithering) is not used, so the palette is final right here.
    const int w = 256;
    const int h = static_cast<int>((sample.size() + w - 1) / w);
    rgba_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::size_t i = 0; i < rgba_.size() / 4; ++i) {
        const std::uint32_t c = sample[i % sample.size()];
        rgba_[i * 4 + 0] = static_cast<std::uint8_t>(c >> 16);
        rgba_[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
        rgba_[i * 4 + 2] = static_cast<std::uint8_t>(c);
        rgba_[i * 4 + 3] = 255;
    }
    // One core: libimagequant's OpenMP team spins on every core for a few percent of
    // speed, and a recorder must leave the machine to the work it records.
    omp_set_num_threads(1);
    // Fewer colours once the error is this small.
    const int quality = target(strict);
    std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr || liq_set_speed(attr.get(), speed) != LIQ_OK ||
        liq_set_max_colors(attr.get(), textLike_ && strict ? kTextEntries : 255) != LIQ_OK ||
        liq_set_quality(attr.get(), 0, quality) != LIQ_OK) {
        return false;
    }
    std::unique_ptr<liq_image, LiqImageDeleter> image(
        liq_image_create_rgba(attr.get(), rgba_.data(), w, h, 0));
    if (!image) {
        return false;
    }
    // The dominant colours go in as they are; the quantizer spends the rest of the table
    // on what lies between them.
    for (std::uint32_t c : dominant_) {
        const liq_color fixed{static_cast<unsigned char>(c >> 16),
                              static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c),
                              255};
        if (liq_image_add_fixed_color(image.get(), fixed) != LIQ_OK) {
            return false;
        }
    }
    liq_result* raw = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK) {
        return false;
    }
    std::unique_ptr<liq_result, LiqResultDeleter> result(raw);
    const liq_palette* pal = liq_get_palette(result.get());
    colours_.clear();
    for (unsigned k = 0; k < pal->count; ++k) {
        const liq_color& c = pal->entries[k];
        colours_.push_back((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b);
    }
    // Fixed colours pass the quantizer's gamma conversion: one that came back a level off
    // is set right on the entry nearest to it. So are the other frequent colours, which
    // take no entry of their own: a menu's white beside a photo came out #fefeff.
    // An entry set once stays: the colours come most common first, and a dominant white
    // must not become the #fefefe of its anti-aliased edges.
    std::vector<bool> set(colours_.size());
    for (std::uint32_t c : frequent_) {
        std::size_t best = colours_.size();
        int bestDistance = 9 * 3 + 1;
        for (std::size_t k = 0; k < colours_.size(); ++k) {
            const int d = distance(colours_[k], c);
            if (!set[k] && d < bestDistance) {
                best = k;
                bestDistance = d;
            }
        }
        if (best < colours_.size()) {
            colours_[best] = c;
            set[best] = true;
        }
    }
    return !colours_.empty();
}

void LossyPalette::code(const Rect& r, const std::uint32_t* picture, const ShownScreen& screen,
                        const std::vector<PixelState>& states, IndexedFrame& frame) {
    mapChanged(r, picture, screen, states, colours_, frame,
               [this](std::uint32_t c) { return nearest(c); });
    frame.textLike = textLike_;
    if (!textLike_) {
        ditherSmooth(r, picture, screen, states, *this, frame);
    }
}

}  // namespace quenlo::gif
