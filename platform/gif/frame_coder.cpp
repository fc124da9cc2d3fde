#include "platform/gif/frame_coder.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/gif/lzw.h"

namespace quenlo::gif {
namespace {

constexpr std::uint32_t kRgbMask = 0x00FFFFFFU;

void put16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

int bitsFor(std::size_t colours) {
    int bits = 1;
    while ((std::size_t{1} << bits) < colours) {
        ++bits;
    }
    return bits;
}

void appendImage(std::vector<std::uint8_t>& out, int x, int y, int w, int h, std::uint16_t delayCs,
                 int transparent, const std::vector<std::uint32_t>& palette,
                 const std::uint8_t* indices) {
    // Graphic control extension: disposal 1 (leave in place) so later frames can build on it.
    out.insert(out.end(), {0x21, 0xF9, 0x04});
    out.push_back(static_cast<std::uint8_t>((1 << 2) | (transparent >= 0 ? 1 : 0)));
    put16(out, delayCs);
    out.push_back(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    out.push_back(0);

    const int bits = bitsFor(palette.size());
    out.push_back(0x2C);
    put16(out, x);
    put16(out, y);
    put16(out, w);
    put16(out, h);
    out.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    const std::size_t entries = std::size_t{1} << bits;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t c = i < palette.size() ? palette[i] : 0;
        out.push_back(static_cast<std::uint8_t>(c >> 16));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    appendLzw(out, indices, static_cast<std::size_t>(w) * static_cast<std::size_t>(h), bits);
}

// Colour -> palette index for at most 256 colours; open addressing, no allocation per frame.
class ColourTable {
  public:
    void clear() {
        keys_.fill(kFree);
        size_ = 0;
    }
    // Index of c, adding it; -1 once the table would exceed `limit` colours.
    int find(std::uint32_t c, std::vector<std::uint32_t>& palette, int limit) {
        std::uint32_t slot = (c * 2654435761U) >> 22;
        while (keys_[slot] != kFree) {
            if (keys_[slot] == c) {
                return values_[slot];
            }
            slot = (slot + 1) & 1023U;
        }
        if (size_ >= limit) {
            return -1;
        }
        keys_[slot] = c;
        values_[slot] = static_cast<std::uint8_t>(size_);
        palette.push_back(c);
        return size_++;
    }
    bool contains(std::uint32_t c) const {
        std::uint32_t slot = (c * 2654435761U) >> 22;
        while (keys_[slot] != kFree) {
            if (keys_[slot] == c) {
                return true;
            }
            slot = (slot + 1) & 1023U;
        }
        return false;
    }

  private:
    static constexpr std::uint32_t kFree = 0xFFFFFFFFU;  // never a colour: alpha is masked off
    std::array<std::uint32_t, 1024> keys_{};
    std::array<std::uint8_t, 1024> values_{};
    int size_ = 0;
};

struct LiqAttrDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct LiqImageDeleter {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct LiqResultDeleter {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

}  // namespace

Effort effortFor(std::size_t queued, std::size_t bound) {
    // Most lossy frames reuse the kept palette and cost no quantizing at all; these
    // settings price the frames that need a new one.
    if (queued == 0) {
        return {5, 65536};
    }
    if (queued < 2 && queued < bound) {
        return {8, 32768};
    }
    if (queued < bound) {
        return {9, 16384};
    }
    return {10, 8192};
}

void appendFileHeader(int width, int height, std::vector<std::uint8_t>& out) {
    const char* sig = "GIF89a";
    out.insert(out.end(), sig, sig + 6);
    put16(out, width);
    put16(out, height);
    out.insert(out.end(), {0x00, 0x00, 0x00});
    // Application extension: loop forever.
    out.insert(out.end(), {0x21, 0xFF, 0x0B});
    const char* app = "NETSCAPE2.0";
    out.insert(out.end(), app, app + 11);
    out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
}

FrameCoder::FrameCoder(int width, int height)
    : width_(width),
      height_(height),
      current_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      source_(current_.size()),
      shown_(current_.size()),
      nearest_(std::size_t{1} << 18, -1) {}

void FrameCoder::reset() { havePrevious_ = false; }

void FrameCoder::appendBlankFrame(int width, int height, std::uint16_t delayCs,
                                  std::vector<std::uint8_t>& out) {
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(width) *
                                          static_cast<std::size_t>(height));
    appendImage(out, 0, 0, width, height, delayCs, 0, {0, 0}, zeros.data());
}

void FrameCoder::load(const platform::PictureData& picture) {
    const int w = std::min(width_, picture.width());
    const int h = std::min(height_, picture.height());
    for (int y = 0; y < height_; ++y) {
        std::uint32_t* dst = current_.data() + static_cast<std::size_t>(y) * width_;
        int x = 0;
        if (y < h) {
            const std::uint32_t* src = picture.row(y);
            for (; x < w; ++x) {
                dst[x] = src[x] & kRgbMask;
            }
        }
        std::fill(dst + x, dst + width_, 0U);  // pad with black
    }
}

FrameCoder::Rect FrameCoder::changedRect() const {
    if (!havePrevious_) {
        return {0, 0, width_, height_};
    }
    const auto rowBytes = static_cast<std::size_t>(width_) * 4U;
    auto rowDiffers = [&](int y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_;
        return std::memcmp(current_.data() + off, source_.data() + off, rowBytes) != 0;
    };
    int top = 0;
    while (top < height_ && !rowDiffers(top)) {
        ++top;
    }
    if (top == height_) {
        return {};
    }
    int bottom = height_ - 1;
    while (bottom > top && !rowDiffers(bottom)) {
        --bottom;
    }
    int left = width_;
    int right = -1;
    for (int y = top; y <= bottom; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_;
        const std::uint32_t* a = current_.data() + off;
        const std::uint32_t* b = source_.data() + off;
        for (int x = 0; x < left; ++x) {
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        }
        for (int x = width_ - 1; x > right; --x) {
            if (a[x] != b[x]) {
                right = x;
                break;
            }
        }
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

bool FrameCoder::tryExact(const Rect& r, int& transparent) {
    // Changed pixels need a palette entry each; unchanged ones a transparent index unless
    // what is shown there is already in the palette (then 256 real colours fit).
    static thread_local ColourTable table;
    table.clear();
    palette_.clear();
    bool anyUnchanged = false;
    std::uint32_t lastColour = 0xFFFFFFFFU;
    int lastIndex = 0;
    std::size_t i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        const std::uint32_t* cur = current_.data() + off;
        const std::uint32_t* prev = source_.data() + off;
        for (int x = 0; x < r.w; ++x, ++i) {
            if (havePrevious_ && cur[x] == prev[x]) {
                anyUnchanged = true;
                indices_[i] = 0;  // fixed below
                continue;
            }
            if (cur[x] != lastColour) {
                lastIndex = table.find(cur[x], palette_, 256);
                if (lastIndex < 0) {
                    return false;
                }
                lastColour = cur[x];
            }
            indices_[i] = static_cast<std::uint8_t>(lastIndex);
        }
    }
    transparent = -1;
    if (!anyUnchanged) {
        return true;
    }
    // Unchanged pixels still showing a quantized stand-in (from an earlier frame with too
    // many colours) are repaired here when their true colour fits in the table.
    const bool roomForTransparent = palette_.size() < 256;
    const int limit = roomForTransparent ? 255 : 256;
    constexpr std::uint8_t kPending = 0;  // placeholder, resolved below
    std::vector<std::uint8_t>& state = repair_;
    state.assign(indices_.size(), 0);  // 1: repaired, 2: left as it is shown
    bool needTransparent = false;
    i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        for (int x = 0; x < r.w; ++x, ++i) {
            const std::uint32_t c = current_[off + x];
            if (c != source_[off + x]) {
                continue;
            }
            if (shown_[off + x] != c) {
                const int idx = table.find(c, palette_, limit);
                if (idx >= 0) {
                    indices_[i] = static_cast<std::uint8_t>(idx);
                    state[i] = 1;
                    continue;
                }
            }
            state[i] = 2;
            indices_[i] = kPending;
            needTransparent = true;
        }
    }
    if (!needTransparent) {
        return true;
    }
    if (palette_.size() < 256) {
        transparent = static_cast<int>(palette_.size());
        palette_.push_back(0);
    }
    i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        for (int x = 0; x < r.w; ++x, ++i) {
            if (state[i] != 2) {
                continue;
            }
            if (transparent >= 0) {
                indices_[i] = static_cast<std::uint8_t>(transparent);
                continue;
            }
            // 256 colours and no room for transparency: code what is shown, if we can.
            const int idx = table.find(shown_[off + x], palette_, 256);
            if (idx < 0) {
                return false;
            }
            indices_[i] = static_cast<std::uint8_t>(idx);
        }
    }
    return true;
}

std::uint8_t FrameCoder::nearest(std::uint32_t c) {
    // Colours are looked up by their top 6 bits per channel; a bin's answer is computed
    // once from its centre, so equal colours map alike in every frame using this palette.
    const std::uint32_t key =
        ((c >> 18) & 0x3FU) << 12 | ((c >> 10) & 0x3FU) << 6 | ((c >> 2) & 0x3FU);
    std::int16_t& hit = nearest_[key];
    if (hit >= 0) {
        return static_cast<std::uint8_t>(hit);
    }
    const int r = static_cast<int>((key >> 12) << 2) + 2;
    const int g = static_cast<int>(((key >> 6) & 0x3FU) << 2) + 2;
    const int b = static_cast<int>((key & 0x3FU) << 2) + 2;
    int best = 0;
    int bestDist = 1 << 30;
    for (std::size_t i = 0; i < lossyPalette_.size(); ++i) {
        const std::uint32_t p = lossyPalette_[i];
        const int dr = r - static_cast<int>(p >> 16);
        const int dg = g - static_cast<int>((p >> 8) & 0xFFU);
        const int db = b - static_cast<int>(p & 0xFFU);
        const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDist) {
            bestDist = d;
            best = static_cast<int>(i);
        }
    }
    hit = static_cast<std::int16_t>(best);
    return static_cast<std::uint8_t>(best);
}

double FrameCoder::sampleError() {
    double sum = 0;
    for (std::uint32_t c : sample_) {
        const std::uint32_t p = lossyPalette_[nearest(c)];
        for (int s = 0; s < 24; s += 8) {
            const double d = static_cast<double>((c >> s) & 0xFFU) - ((p >> s) & 0xFFU);
            sum += d * d;
        }
    }
    return sample_.empty() ? 0 : sum / (3.0 * static_cast<double>(sample_.size()));
}

bool FrameCoder::makePalette(int speed) {
    // libimagequant picks the palette, from a sample of the changed pixels: its histogram
    // and k-means cost grow with pixel count, and a sample gives the same colours. Its
    // own remapping (and dithering) is not used, so the palette is final right here.
    const int w = 256;
    const int h = static_cast<int>((sample_.size() + w - 1) / w);
    rgba_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::size_t i = 0; i < rgba_.size() / 4; ++i) {
        const std::uint32_t c = sample_[i % sample_.size()];
        rgba_[i * 4 + 0] = static_cast<std::uint8_t>(c >> 16);
        rgba_[i * 4 + 1] = static_cast<std::uint8_t>(c >> 8);
        rgba_[i * 4 + 2] = static_cast<std::uint8_t>(c);
        rgba_[i * 4 + 3] = 255;
    }
    // One core: libimagequant's OpenMP team spins on every core for a few percent of
    // speed, and a recorder must leave the machine to the work it records.
    omp_set_num_threads(1);
    std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
    if (!attr || liq_set_speed(attr.get(), speed) != LIQ_OK ||
        liq_set_max_colors(attr.get(), 255) != LIQ_OK ||
        // Fewer colours once the error is this small. The first frame's still parts stay on
        // screen for the whole recording, so it gets the strict target (a terminal's first
        // frame at 85 lost SSIM to save 0.1%). Later lossy frames are mostly moving
        // windows and pictures: at 75 they code about a seventh smaller with no visible
        // change; below 75 the windows corpus loses SSIM quickly (measured on compare.sh).
        liq_set_quality(attr.get(), 0, havePrevious_ ? 75 : 95) != LIQ_OK) {
        return false;
    }
    std::unique_ptr<liq_image, LiqImageDeleter> image(
        liq_image_create_rgba(attr.get(), rgba_.data(), w, h, 0));
    liq_result* raw = nullptr;
    if (!image || liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK) {
        return false;
    }
    std::unique_ptr<liq_result, LiqResultDeleter> result(raw);
    const liq_palette* pal = liq_get_palette(result.get());
    lossyPalette_.clear();
    for (unsigned k = 0; k < pal->count; ++k) {
        const liq_color& c = pal->entries[k];
        lossyPalette_.push_back((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b);
    }
    return !lossyPalette_.empty();
}

void FrameCoder::quantize(const Rect& r, Effort effort, int& transparent) {
    // Sample the changed pixels; unchanged ones stay transparent and cost no colours.
    const std::size_t changedCap = effort.sample;
    std::size_t changed = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        for (int x = 0; x < r.w; ++x) {
            changed += !havePrevious_ || current_[off + x] != source_[off + x] ? 1 : 0;
        }
    }
    const std::size_t step = changed / changedCap + 1;
    sample_.clear();
    // Jittered steps: a fixed stride would keep hitting the same columns and miss
    // whatever lies between them (a screen edge, a thin window border).
    std::uint32_t jitter = 0x9E3779B9U;
    std::size_t skip = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        for (int x = 0; x < r.w; ++x) {
            const std::uint32_t c = current_[off + x];
            if (havePrevious_ && c == source_[off + x]) {
                continue;
            }
            if (skip > 0) {
                --skip;
                continue;
            }
            jitter ^= jitter << 13;
            jitter ^= jitter >> 17;
            jitter ^= jitter << 5;
            skip = step > 1 ? step / 2 + jitter % step : 0;
            sample_.push_back(c);
        }
    }

    // Keep the palette while it still fits: the same colours then map to the same
    // indices as before, so areas shown again come out equal to what is shown (and
    // transparent), and colours do not flicker between frames.
    bool fresh = lossyPalette_.empty();
    if (!fresh) {
        fresh = sampleError() > paletteError_ * 1.5 + 4.0;
    }
    if (fresh) {
        std::fill(nearest_.begin(), nearest_.end(), std::int16_t{-1});
        if (!makePalette(effort.speed)) {
            // Out of memory or similar: a fixed 6x7x6 cube still gives a usable frame.
            lossyPalette_.clear();
            for (int rr = 0; rr < 6; ++rr) {
                for (int gg = 0; gg < 7; ++gg) {
                    for (int bb = 0; bb < 6; ++bb) {
                        lossyPalette_.push_back(static_cast<std::uint32_t>(
                            (rr * 51) << 16 | (gg * 85 / 2) << 8 | bb * 51));
                    }
                }
            }
        }
        paletteError_ = sampleError();
    }

    palette_ = lossyPalette_;
    transparent = -1;
    if (havePrevious_) {
        transparent = static_cast<int>(palette_.size());
        palette_.push_back(0);
    }
    std::size_t i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        for (int x = 0; x < r.w; ++x, ++i) {
            const std::uint32_t c = current_[off + x];
            if (havePrevious_ && c == source_[off + x]) {
                indices_[i] = static_cast<std::uint8_t>(transparent);
                continue;
            }
            const std::uint8_t idx = nearest(c);
            indices_[i] = transparent >= 0 && palette_[idx] == shown_[off + x]
                              ? static_cast<std::uint8_t>(transparent)
                              : idx;
        }
    }
}

void FrameCoder::extendRuns(const Rect& r, int transparent) {
    // An unchanged pixel may be coded as transparent or as the colour already there;
    // continuing the run of the pixel before it gives LZW longer strings.
    const auto t = static_cast<std::uint8_t>(transparent);
    std::size_t i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        std::uint8_t last = t;
        for (int x = 0; x < r.w; ++x, ++i) {
            if (indices_[i] == t && last != t && palette_[last] == shown_[off + x]) {
                indices_[i] = last;
            }
            last = indices_[i];
        }
    }
    // And backwards: a run of unchanged pixels may start the run that follows it.
    for (int y = r.y + r.h - 1; y >= r.y; --y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        const std::size_t row = static_cast<std::size_t>(y - r.y) * r.w;
        std::uint8_t next = t;
        for (int x = r.w - 1; x >= 0; --x) {
            std::uint8_t& idx = indices_[row + x];
            if (idx == t && next != t && palette_[next] == shown_[off + x]) {
                idx = next;
            }
            next = idx;
        }
    }
}

void FrameCoder::repeatShown(const Rect& r, int transparent) {
    ColourTable table;
    table.clear();
    std::vector<std::uint32_t> seen;
    std::array<std::uint8_t, 256> toIndex{};
    for (std::size_t k = 0; k < palette_.size(); ++k) {
        if (static_cast<int>(k) != transparent) {
            const int seq = table.find(palette_[k], seen, 256);
            if (seq >= 0 && static_cast<std::size_t>(seq) + 1 == seen.size()) {
                toIndex[static_cast<std::size_t>(seq)] = static_cast<std::uint8_t>(k);
            }
        }
    }
    const auto t = static_cast<std::uint8_t>(transparent);
    std::size_t i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        for (int x = 0; x < r.w; ++x, ++i) {
            if (indices_[i] == t && table.contains(shown_[off + x])) {
                indices_[i] =
                    toIndex[static_cast<std::size_t>(table.find(shown_[off + x], seen, 0))];
            }
        }
    }
}

void FrameCoder::compactPalette(int& transparent) {
    // A kept palette may have many colours this frame does not use: fewer entries mean
    // a smaller table and shorter LZW codes.
    std::array<int, 256> map{};
    map.fill(-1);
    for (std::uint8_t idx : indices_) {
        map[idx] = 0;
    }
    std::vector<std::uint32_t> used;
    for (std::size_t k = 0; k < palette_.size(); ++k) {
        if (map[k] == 0 && static_cast<int>(k) != transparent) {
            map[k] = static_cast<int>(used.size());
            used.push_back(palette_[k]);
        }
    }
    if (used.size() + (transparent >= 0 ? 1 : 0) >= palette_.size()) {
        return;
    }
    if (transparent >= 0) {
        map[static_cast<std::size_t>(transparent)] = static_cast<int>(used.size());
        transparent = static_cast<int>(used.size());
        used.push_back(0);
    }
    for (std::uint8_t& idx : indices_) {
        idx = static_cast<std::uint8_t>(map[idx]);
    }
    palette_ = std::move(used);
}

void FrameCoder::encode(const platform::PictureData& picture, std::uint16_t delayCs, Effort effort,
                        std::vector<std::uint8_t>& out) {
    if (picture.empty() && !havePrevious_) {
        // Nothing seen yet: a transparent frame keeps the timing.
        appendBlankFrame(width_, height_, delayCs, out);
        return;
    }
    Rect r;
    if (!picture.empty()) {
        load(picture);
        r = changedRect();
    }
    if (r.w == 0) {
        // Nothing changed: the smallest frame that holds the delay.
        const std::uint8_t zero = 0;
        appendImage(out, 0, 0, 1, 1, delayCs, 0, {0, 0}, &zero);
        return;
    }
    indices_.resize(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h));
    int transparent = -1;
    if (!tryExact(r, transparent)) {
        quantize(r, effort, transparent);
    }
    // What the frame shows is settled here; the variants below only differ in bytes.
    std::size_t i = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        for (int x = 0; x < r.w; ++x, ++i) {
            if (indices_[i] != transparent) {
                shown_[off + x] = palette_[indices_[i]];
            }
        }
    }
    const std::size_t start = out.size();
    if (transparent < 0) {
        compactPalette(transparent);
        appendImage(out, r.x, r.y, r.w, r.h, delayCs, transparent, palette_, indices_.data());
    } else {
        // Unchanged pixels can be transparent or repeat their colour; which codes smaller
        // depends on the content, so both are written and the shorter one kept.
        const std::vector<std::uint8_t> indices = indices_;
        const std::vector<std::uint32_t> palette = palette_;
        int t = transparent;
        extendRuns(r, t);
        compactPalette(t);
        appendImage(out, r.x, r.y, r.w, r.h, delayCs, t, palette_, indices_.data());

        indices_ = indices;
        palette_ = palette;
        t = transparent;
        repeatShown(r, t);
        extendRuns(r, t);
        compactPalette(t);
        std::vector<std::uint8_t>& alt = alternative_;
        alt.clear();
        appendImage(alt, r.x, r.y, r.w, r.h, delayCs, t, palette_, indices_.data());
        if (alt.size() < out.size() - start) {
            out.resize(start);
            out.insert(out.end(), alt.begin(), alt.end());
        }
    }

    for (int y = r.y; y < r.y + r.h; ++y) {
        const std::size_t off = static_cast<std::size_t>(y) * width_ + r.x;
        std::memcpy(source_.data() + off, current_.data() + off,
                    static_cast<std::size_t>(r.w) * 4U);
    }
    havePrevious_ = true;
}

}  // namespace quenlo::gif
