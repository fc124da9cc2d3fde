#include "platform/gif/lzw.h"

#include "platform/gif/colour_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

namespace quenlo::gif {
namespace {
constexpr int kMaxCode = 4095;
constexpr int kMaxBits = 12;
constexpr int kHashBits = 13;
constexpr std::uint32_t kTableSize = 1U << kHashBits;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFU;
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kCommonShare = 100;  // see appendLossyLzw
constexpr std::size_t kMostUsed = 4;       // likewise

struct Code {
    std::uint16_t value;
    std::uint8_t bits;
};

// A string table: open addressing, each used slot (prefix code << 8 | pixel) << 12 | code.
using StringTable = std::array<std::uint32_t, kTableSize>;

// The code of string `prefix` followed by `pixel`, -1 if the table has none; `slot` is then
// where it would go.
int findString(const StringTable& table, int prefix, std::uint32_t pixel, std::uint32_t& slot) {
    const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | pixel;
    // Matching a string is a chain of lookups, each waiting for the code the one before found:
    // the pixel's part of the hash is known ahead, and the prefix's takes one lea (x9 spreads
    // runs of codes over the table; x2 let few-colour frames pile up in half of it).
    const std::uint32_t mix = (pixel * 2654435761U) >> (32 - kHashBits);
    for (slot = ((static_cast<std::uint32_t>(prefix) * 9U) ^ mix) & (kTableSize - 1);
         table[slot] != kEmpty; slot = (slot + 1) & (kTableSize - 1)) {
        if ((table[slot] >> 12) == key) {
            return static_cast<int>(table[slot] & 0xFFFU);
        }
    }
    return -1;
}

// Adds the string that findString did not find, at the `slot` it gave.
void addString(StringTable& table, std::uint32_t slot, int prefix, std::uint32_t pixel, int code) {
    table[slot] = (((static_cast<std::uint32_t>(prefix) << 8) | pixel) << 12) |
                  static_cast<std::uint32_t>(code);
}

// One LZW string table and the codes it produced, coding from some pixel onwards. Until
// its table fills it emits what giflib emits; then it either keeps coding with the full
// table or is replaced by a fresh one after a clear code (see appendLzw).
class Coder {
  public:
    Coder(int codeSize, const std::uint8_t* px, std::size_t count)
        : px_(px),
          count_(count),
          codeSize_(codeSize),
          clearCode_(1 << codeSize),
          eofCode_(clearCode_ + 1),
          table_(std::make_unique<StringTable>()) {}

    // A new table whose first string starts at pixel `start`; `clearBits` > 0 emits a
    // clear code of that width first.
    void restart(std::size_t start, int clearBits) {
        codes_.clear();
        bitCount_ = 0;
        if (clearBits > 0) {
            push(clearCode_, clearBits);
        }
        running_ = eofCode_ + 1;
        bits_ = codeSize_ + 1;
        limit_ = 1 << bits_;
        longest_ = 1;
        longestFrom_.fill(1);
        std::memset(table_->data(), 0xFF, sizeof(*table_));
        std::fill(lastChild_.begin(), lastChild_.end(), kNoChild);
        stringStart_ = start;
        pending_ = match(start);
    }

    enum class Stop { Filled, Reached, End };

    // Codes on until the table fills (when `untilFull`), a string starts at or after
    // `stopAt`, or the pixels end (the last string is then still pending).
    //
    // With lookahead, once the table is full (and kept), a string may end up to kLookahead
    // pixels short of the longest match when the match that follows then reaches further
    // (flexible parsing). While the table grows that does not pay: the decoder adds an entry
    // for every code, and after a short string that entry is one the table already holds.
    Stop run(bool untilFull, std::size_t stopAt) {
        constexpr std::size_t kLookahead = 4;
        std::size_t i = stringStart_;
        Match m = pending_;
        while (i + m.length < count_) {
            std::size_t take = m.length;
            Match next = match(i + take);
            if (lookahead_ && running_ >= kMaxCode && !untilFull) {
                std::size_t reach = take + next.length;
                // A shorter string can only win if some string in the table is long enough.
                const std::size_t lowest =
                    std::max(reach > longest_ ? reach - longest_ + 1 : 1,
                             m.length > kLookahead ? m.length - kLookahead : 1);
                for (std::size_t k = m.length - 1; k >= lowest; --k) {
                    if (k + longestFrom_[px_[i + k]] <= reach) {
                        continue;  // no string from that pixel reaches far enough
                    }
                    const Match alt = match(i + k);
                    if (k + alt.length > reach) {
                        reach = k + alt.length;
                        take = k;
                        next = alt;
                    }
                }
            }
            const int code = take == m.length ? m.code : prefixCode(i, take);
            emit(code);
            if (running_ < kMaxCode) {
                // A new string (the match was the longest): it may extend the match just
                // found, as in a run of one colour.
                const std::uint8_t pixel = px_[i + take];
                insert(code, pixel, running_);
                longest_ = std::max(longest_, take + 1);
                longestFrom_[px_[i]] = std::max(longestFrom_[px_[i]], take + 1);
                const std::size_t after = i + take + next.length;
                if (next.code == code && after < count_ && px_[after] == pixel) {
                    next = {running_, next.length + 1};
                }
                ++running_;
            } else if (untilFull) {
                // Where giflib emits its clear code.
                stringStart_ = i + take;
                pending_ = next;
                return Stop::Filled;
            }
            i += take;
            m = next;
            if (i >= stopAt) {
                stringStart_ = i;
                pending_ = m;
                return Stop::Reached;
            }
        }
        stringStart_ = i;
        pending_ = m;
        return Stop::End;
    }

    void setLookahead(bool on) { lookahead_ = on; }

    void finish() {
        emit(pending_.code);
        emit(eofCode_);
    }

    [[nodiscard]] std::size_t stringStart() const { return stringStart_; }
    [[nodiscard]] int bits() const { return bits_; }
    [[nodiscard]] std::uint64_t bitCount() const { return bitCount_; }
    std::vector<Code>& codes() { return codes_; }
    void clearCodes() {
        codes_.clear();
        bitCount_ = 0;
    }

  private:
    struct Match {
        int code;
        std::size_t length;
    };

    // Strings mostly go on as they did the time before (runs, repeated rows): each code's
    // last child found or added, (pixel << 16) | code, is asked before the hash, whose
    // lookup waits on its arithmetic first. It only ever holds strings the table has.
    [[nodiscard]] int find(int prefix, std::uint32_t pixel) const {
        std::uint32_t& hint = lastChild_[static_cast<std::size_t>(prefix)];
        if ((hint >> 16) == pixel) {
            return static_cast<int>(hint & 0xFFFFU);
        }
        std::uint32_t slot = 0;
        const int found = findString(*table_, prefix, pixel, slot);
        if (found >= 0) {
            hint = pixel << 16 | static_cast<std::uint32_t>(found);
        }
        return found;
    }

    // Adds a string the table does not hold.
    void insert(int prefix, std::uint32_t pixel, int code) {
        std::uint32_t slot = 0;
        findString(*table_, prefix, pixel, slot);
        addString(*table_, slot, prefix, pixel, code);
        lastChild_[static_cast<std::size_t>(prefix)] =
            pixel << 16 | static_cast<std::uint32_t>(code);
    }

    // The longest string in the table that the pixels from `at` on begin with.
    [[nodiscard]] Match match(std::size_t at) const {
        int code = px_[at];
        std::size_t n = 1;
        while (at + n < count_) {
            const int found = find(code, px_[at + n]);
            if (found < 0) {
                break;
            }
            code = found;
            ++n;
        }
        return {code, n};
    }

    // The code of the first `n` pixels from `at` (a prefix of a match: in the table).
    [[nodiscard]] int prefixCode(std::size_t at, std::size_t n) const {
        int code = px_[at];
        for (std::size_t k = 1; k < n; ++k) {
            code = find(code, px_[at + k]);
        }
        return code;
    }

    void push(int code, int bits) {
        codes_.push_back({static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(bits)});
        bitCount_ += static_cast<std::uint64_t>(bits);
    }

    void emit(int code) {
        push(code, bits_);
        if (running_ >= limit_ && bits_ < kMaxBits) {
            limit_ = 1 << ++bits_;
        }
    }

    const std::uint8_t* px_;
    std::size_t count_;
    const int codeSize_;
    const int clearCode_;
    const int eofCode_;
    std::unique_ptr<StringTable> table_;                    // 32 KiB: off the stack
    static constexpr std::uint32_t kNoChild = 0xFFFFFFFFU;  // no pixel is 0xFFFF
    mutable std::vector<std::uint32_t> lastChild_ = std::vector<std::uint32_t>(kMaxCode + 1);
    std::vector<Code> codes_;
    std::uint64_t bitCount_ = 0;
    int running_ = 0;
    int bits_ = 0;
    int limit_ = 0;
    bool lookahead_ = false;
    std::size_t longest_ = 1;                     // the longest string in the table
    std::array<std::size_t, 256> longestFrom_{};  // and the longest from each first pixel
    Match pending_{0, 0};                         // the longest match at stringStart_
    std::size_t stringStart_ = 0;
};

// Packs codes into bytes and 255-byte sub-blocks.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void put(const std::vector<Code>& codes) {
        for (const Code& c : codes) {
            acc_ |= static_cast<std::uint64_t>(c.value) << accBits_;
            accBits_ += c.bits;
            while (accBits_ >= 8) {
                putByte(static_cast<std::uint8_t>(acc_ & 0xFFU));
                acc_ >>= 8;
                accBits_ -= 8;
            }
        }
    }

    void finish() {
        if (accBits_ > 0) {
            putByte(static_cast<std::uint8_t>(acc_ & 0xFFU));
        }
        flushBlock();
        out_.push_back(0);
    }

  private:
    void putByte(std::uint8_t b) {
        block_[blockLen_++] = b;
        if (blockLen_ == 255) {
            flushBlock();
        }
    }

    void flushBlock() {
        if (blockLen_ == 0) {
            return;
        }
        out_.push_back(static_cast<std::uint8_t>(blockLen_));
        out_.insert(out_.end(), block_.begin(), block_.begin() + blockLen_);
        blockLen_ = 0;
    }

    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    int accBits_ = 0;
    std::array<std::uint8_t, 255> block_{};
    int blockLen_ = 0;
};

// Bits that LZW with a table cleared whenever it fills (giflib's way) spends on n pixels.
std::uint64_t plainBits(const std::uint8_t* px, std::size_t n, int codeSize) {
    Coder coder(codeSize, px, n);
    coder.restart(0, codeSize + 1);
    std::uint64_t bits = 0;
    while (coder.run(true, kNever) == Coder::Stop::Filled) {
        bits += coder.bitCount();
        coder.restart(coder.stringStart(), coder.bits());
    }
    coder.finish();
    return bits + coder.bitCount();
}

// Literal coding: every pixel its own code, and a clear code just before the decoder's
// table would make codes one bit wider. No string table at all.
std::size_t literalsPerClear(int codeSize) { return (std::size_t{1} << codeSize) - 2; }

std::uint64_t literalBits(std::size_t n, int codeSize) {
    const std::size_t clears = (n + literalsPerClear(codeSize) - 1) / literalsPerClear(codeSize);
    return static_cast<std::uint64_t>(n + clears + 1) * static_cast<std::uint64_t>(codeSize + 1);
}

constexpr std::size_t kStretch = 32768;

// Calls fn(at, n) for the stretches of the data a guess is made from.
template <typename Fn>
void forEachStretch(std::size_t count, Fn&& fn) {
    const std::size_t n = std::min(count, kStretch);
    for (const std::size_t at : {std::size_t{0}, (count - n) / 2, count - n}) {
        fn(at, n);
        if (count == n) {
            break;
        }
    }
}

// Noise comes out of LZW longer than literal codes. Judged on a few stretches of the data,
// each coded from a fresh table as LZW would code them (`sampled`: those bits, when known).
bool literalsWin(const std::uint8_t* px, std::size_t count, int codeSize, std::uint64_t sampled) {
    if (codeSize < 8) {
        return false;  // few colours: literals cost nearly as much as pixels do raw
    }
    std::uint64_t lzw = 0;
    std::uint64_t literal = 0;
    forEachStretch(count, [&](std::size_t at, std::size_t n) {
        if (sampled == 0) {
            lzw += plainBits(px + at, n, codeSize);
        }
        literal += literalBits(n, codeSize);
    });
    return literal < (sampled == 0 ? lzw : sampled);
}

void appendLiterals(BitWriter& writer, const std::uint8_t* px, std::size_t count, int codeSize) {
    const auto bits = static_cast<std::uint8_t>(codeSize + 1);
    const auto clear = static_cast<std::uint16_t>(1 << codeSize);
    const std::size_t run = literalsPerClear(codeSize);
    std::vector<Code> codes;
    codes.reserve(run + 1);
    for (std::size_t i = 0; i < count; i += run) {
        codes.clear();
        codes.push_back({clear, bits});
        for (std::size_t k = i; k < std::min(count, i + run); ++k) {
            codes.push_back({px[k], bits});
        }
        writer.put(codes);
    }
    writer.put({{static_cast<std::uint16_t>(clear + 1), bits}});
}

}  // namespace

std::uint64_t sampledLzwBits(const std::uint8_t* indices, std::size_t count, int colorBits,
                             const std::array<std::uint8_t, 256>* map) {
    const int codeSize = colorBits < 2 ? 2 : colorBits;
    std::uint64_t bits = 0;
    std::vector<std::uint8_t> mapped;
    if (count > 0) {
        forEachStretch(count, [&](std::size_t at, std::size_t n) {
            if (map == nullptr) {
                bits += plainBits(indices + at, n, codeSize);
                return;
            }
            mapped.resize(n);
            std::transform(indices + at, indices + at + n, mapped.begin(),
                           [map](std::uint8_t idx) { return (*map)[idx]; });
            bits += plainBits(mapped.data(), n, codeSize);
        });
    }
    return bits;
}

void appendLossyLzw(std::vector<std::uint8_t>& out, std::uint8_t* indices, std::size_t count,
                    int colorBits, const LzwLatitude& latitude, std::uint64_t sampledBits) {
    if (count == 0) {
        appendLzw(out, indices, count, colorBits, LzwEffort::Plain);
        return;
    }
    const int codeSize = colorBits < 2 ? 2 : colorBits;
    out.push_back(static_cast<std::uint8_t>(codeSize));
    BitWriter writer(out);
    if (literalsWin(indices, count, codeSize, sampledBits)) {
        appendLiterals(writer, indices, count, codeSize);
        writer.finish();
        return;
    }
    const std::vector<std::uint32_t>& palette = latitude.palette;
    // The colours that hold a hundredth of the rectangle, and its few most used ones even
    // where they hold less: backgrounds and text colours, kept exact (a page's white off by
    // one level over its whole area shows as a tint; a terminal's text colour, under 1% of a
    // scrolled screen, came out a level or five off on a tenth of its pixels).
    const std::array<std::size_t, 256> uses = countUses(indices, count);
    std::array<bool, 256> common{};
    const std::size_t least = std::max<std::size_t>(1, count / kCommonShare);
    for (std::size_t c = 0; c < common.size(); ++c) {
        common[c] = uses[c] >= least;
    }
    std::array<std::uint8_t, 256> byUse{};
    std::iota(byUse.begin(), byUse.end(), std::uint8_t{0});
    std::partial_sort(byUse.begin(), byUse.begin() + kMostUsed, byUse.end(),
                      [&uses](std::uint8_t a, std::uint8_t b) { return uses[a] > uses[b]; });
    for (std::size_t k = 0; k < kMostUsed; ++k) {
        common[byUse[k]] = common[byUse[k]] || uses[byUse[k]] > 0;
    }
    const int clearCode = 1 << codeSize;
    const int eofCode = clearCode + 1;
    // Exact matches through a hash table, as Coder finds them. Where a string would end,
    // the trie of the table (a code's first child, the next child of the same parent, the
    // index a child adds; 0: none, no child comes before eofCode) gives the stand-ins.
    const auto table = std::make_unique<StringTable>();
    // Before the hash, each code's last child found or added, (index << 16) | code: UI
    // frames are runs and repeats, so a string mostly goes on as it did the time before,
    // and this lookup waits on one load where the hash waits on its arithmetic first.
    constexpr std::uint32_t kNoChild = 0xFFFFFFFFU;  // no index is 0xFFFF
    std::vector<std::uint32_t> lastChild(kMaxCode + 1);
    // And where two exact steps from a code went the last time: (1 << 28 | the two indices
    // << 12) | code, 0: none. One load for two pixels where a frame repeats itself.
    constexpr std::uint32_t kPair = 1U << 16;
    constexpr std::size_t kNoString = kMaxCode + 1;
    std::vector<std::uint32_t> pairHint(kMaxCode + 1);
    // And four steps, two pairs in a row: (the four indices << 32) | code, 0: none (no string
    // of five indices has a code below eofCode). All three only ever hold strings the table has.
    std::vector<std::uint64_t> quadHint(kMaxCode + 1);
    std::vector<std::uint16_t> first(kMaxCode + 1);
    std::vector<std::uint16_t> sibling(kMaxCode + 1);
    std::vector<std::uint8_t> suffix(kMaxCode + 1);
    std::vector<Code> codes;
    codes.reserve(4096);
    int running = 0;
    int bits = codeSize + 1;
    int limit = 0;
    auto emit = [&](int code) {
        codes.push_back({static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(bits)});
        if (codes.size() == codes.capacity()) {
            writer.put(codes);
            codes.clear();
        }
        if (running >= limit && bits < kMaxBits) {
            limit = 1 << ++bits;
        }
    };
    auto clear = [&] {
        codes.push_back({static_cast<std::uint16_t>(clearCode), static_cast<std::uint8_t>(bits)});
        running = eofCode + 1;
        bits = codeSize + 1;
        limit = 1 << bits;
        std::fill(first.begin(), first.end(), std::uint16_t{0});
        std::fill(lastChild.begin(), lastChild.end(), kNoChild);
        std::fill(pairHint.begin(), pairHint.end(), 0U);
        std::fill(quadHint.begin(), quadHint.end(), std::uint64_t{0});
        std::memset(table->data(), 0xFF, sizeof(*table));
    };
    clear();
    // String `prefix` ends here: its code goes out and the table learns it followed by `want`.
    // (The string being matched is a local of the loop, not captured: it stays in a register.)
    auto emitAndAdd = [&](int prefix, std::uint8_t want, std::uint32_t slot) {
        emit(prefix);
        if (running < kMaxCode) {
            const auto code = static_cast<std::size_t>(running++);
            const auto parent = static_cast<std::size_t>(prefix);
            addString(*table, slot, prefix, want, static_cast<int>(code));
            lastChild[parent] = std::uint32_t{want} << 16 | static_cast<std::uint32_t>(code);
            suffix[code] = want;
            sibling[code] = first[parent];
            first[parent] = static_cast<std::uint16_t>(code);
        } else {
            clear();  // where giflib clears
        }
    };
    std::uint32_t* const hints = lastChild.data();
    std::uint32_t* const pairs = pairHint.data();
    std::uint64_t* const quads = quadHint.data();
    const auto fourAt = [indices](std::size_t at) {
        std::uint32_t four = 0;
        std::memcpy(&four, indices + at, sizeof(four));
        return std::uint64_t{four};
    };
    // The string a pair of steps back, if the last steps were a pair (for quadHint).
    std::size_t pairBefore = kNoString;
    // Unsigned and pointer-wide: the lookup that waits on it needs no extension first.
    std::size_t current = indices[0];
    // The string one exact step back and the index that step took (for pairHint).
    std::size_t before = kNoString;
    std::uint32_t stepped = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (i + 3 < count) {
            const std::uint64_t known = quads[current];
            if ((known >> 32) == fourAt(i) && (known & 0xFFFU) != 0) {
                current = known & 0xFFFU;
                i += 3;
                before = kNoString;
                pairBefore = kNoString;
                continue;
            }
        }
        if (i + 1 < count) {
            const std::uint32_t pair = kPair | std::uint32_t{indices[i]} << 8 | indices[i + 1];
            const std::uint32_t known = pairs[current];
            if ((known >> 12) == pair) {
                const std::size_t next = known & 0xFFFU;
                if (pairBefore != kNoString) {
                    quads[pairBefore] = fourAt(i - 2) << 32 | next;
                }
                pairBefore = current;
                current = next;
                ++i;
                before = kNoString;
                continue;
            }
        }
        pairBefore = kNoString;
        const std::uint8_t want = indices[i];
        // One exact step: the pair of steps it ends is remembered at the string before.
        const auto step = [&](std::size_t next) {
            if (before != kNoString) {
                pairs[before] =
                    (kPair | stepped << 8 | want) << 12 | static_cast<std::uint32_t>(next);
            }
            before = current;
            stepped = want;
            current = next;
        };
        const std::uint32_t hint = hints[current];
        if ((hint >> 16) == want) {
            step(hint & 0xFFFFU);
            continue;
        }
        std::uint32_t slot = 0;
        const int found = findString(*table, static_cast<int>(current), want, slot);
        if (found >= 0) {
            hints[current] = std::uint32_t{want} << 16 | static_cast<std::uint32_t>(found);
            step(static_cast<std::size_t>(found));
            continue;
        }
        before = kNoString;
        // The string would end here: go on with the child whose colour is nearest to the
        // pixel's, if that is near enough. The nearest comes first, so the pixel's latitude
        // (the costly part) is asked for only where a child needs it.
        const int child = first[current];
        if (child == 0) {
            emitAndAdd(static_cast<int>(current), want, slot);
            current = want;
            continue;
        }
        const auto w = static_cast<std::size_t>(latitude.room.rect().w);
        const auto x = static_cast<int>(i % w);
        const auto y = static_cast<int>(i / w);
        const std::size_t at = latitude.room.offset(x, y);
        const std::uint32_t colour = latitude.room.colour(at);
        const bool changed = latitude.states[i] == PixelState::Changed;
        int stand = -1;
        int nearest = std::numeric_limits<int>::max();
        for (int c = child; c != 0; c = sibling[static_cast<std::size_t>(c)]) {
            const std::uint8_t s = suffix[static_cast<std::size_t>(c)];
            // A changed pixel may also stay as it is shown where that is near enough: a
            // transparent run goes on across what changed unseen.
            if (s == latitude.keep && !changed) {
                continue;
            }
            const int d = distance(colour, s == latitude.keep ? latitude.shown[at] : palette[s]);
            if (d < nearest) {
                nearest = d;
                stand = c;
            }
        }
        if (stand >= 0) {
            int bound = 0;
            if (!changed || want == latitude.keep) {
                bound = distance(colour, latitude.shown[at]);
            } else {
                bound = distance(colour, palette[want]);
                if (nearest > bound && !common[want]) {
                    bound += latitude.room.of(x, y, latitude.reach);
                }
            }
            if (nearest > bound) {
                stand = -1;
            }
        }
        if (stand >= 0 && latitude.held != nullptr && latitude.held[i] != 0 &&
            suffix[static_cast<std::size_t>(stand)] != want) {
            stand = -1;
        }
        if (stand >= 0) {
            indices[i] = suffix[static_cast<std::size_t>(stand)];
            current = static_cast<std::size_t>(stand);
            continue;
        }
        emitAndAdd(static_cast<int>(current), want, slot);
        current = want;
    }
    emit(static_cast<int>(current));
    emit(eofCode);
    writer.put(codes);
    writer.finish();
}

bool appendLzw(std::vector<std::uint8_t>& out, const std::uint8_t* indices, std::size_t count,
               int colorBits, LzwEffort effort, std::uint64_t sampledBits, std::uint64_t maxBits) {
    const int codeSize = colorBits < 2 ? 2 : colorBits;
    const std::size_t start = out.size();
    out.push_back(static_cast<std::uint8_t>(codeSize));
    BitWriter writer(out);
    const int clearCode = 1 << codeSize;
    if (count == 0) {
        writer.put(
            {{static_cast<std::uint16_t>(clearCode), static_cast<std::uint8_t>(codeSize + 1)},
             {static_cast<std::uint16_t>(clearCode + 1), static_cast<std::uint8_t>(codeSize + 1)}});
        writer.finish();
        return true;
    }
    if (literalsWin(indices, count, codeSize, sampledBits)) {
        appendLiterals(writer, indices, count, codeSize);
        writer.finish();
        return true;
    }
    // When the table fills, clearing it (what giflib always does) wins where the picture
    // changes character, keeping it wins where it repeats (terminal text). Both are coded
    // until a fresh table would fill again, and the one with fewer bits per pixel is kept.
    auto kept = std::make_unique<Coder>(codeSize, indices, count);
    auto fresh = std::make_unique<Coder>(codeSize, indices, count);
    const bool lookahead = effort == LzwEffort::Flexible || effort == LzwEffort::Kept;
    kept->setLookahead(lookahead);
    fresh->setLookahead(lookahead);
    kept->restart(0, codeSize + 1);
    Coder::Stop stop = kept->run(true, kNever);
    const std::uint64_t firstBits = kept->bitCount();
    writer.put(kept->codes());
    kept->clearCodes();
    bool done = false;
    // Noise-like data clears nearly every time: after each loss of the full table the next
    // trials are skipped, up to kMaxSkip of them, so such data costs little more than one pass.
    constexpr int kMaxSkip = 7;
    int skip = 0;
    int backoff = 0;
    if (stop == Coder::Stop::Filled && effort == LzwEffort::Kept) {
        // With a budget, given up where the bits so far run a quarter past its share of the
        // pixels coded (a kept table may fall behind for a while): checked 16 times.
        const std::size_t step = maxBits > 0 ? count / 16 + 1 : kNever;
        while ((stop = kept->run(false, kept->stringStart() + std::min(step, count))) ==
               Coder::Stop::Reached) {
            const auto soFar = static_cast<double>(firstBits + kept->bitCount());
            if (soFar * static_cast<double>(count) >
                1.25 * static_cast<double>(maxBits) * static_cast<double>(kept->stringStart())) {
                return false;
            }
        }
    }
    while (stop == Coder::Stop::Filled) {
        const std::size_t from = kept->stringStart();
        fresh->restart(from, kept->bits());
        stop = fresh->run(true, kNever);
        if (effort == LzwEffort::Plain || skip > 0) {
            skip = std::max(0, skip - 1);
            std::swap(kept, fresh);
            if (stop == Coder::Stop::End) {
                break;  // the last string is still pending: finished below
            }
            writer.put(kept->codes());
            kept->clearCodes();
            continue;
        }
        if (stop == Coder::Stop::End) {
            fresh->finish();
            kept->run(false, kNever);
            kept->finish();
            writer.put(fresh->bitCount() < kept->bitCount() ? fresh->codes() : kept->codes());
            done = true;
            break;
        }
        const std::size_t freshTo = fresh->stringStart();
        if (kept->run(false, freshTo) == Coder::Stop::End) {
            // The kept table coded the rest in one go: weigh it against fresh coding the rest.
            kept->finish();
            fresh->run(false, kNever);
            fresh->finish();
            writer.put(fresh->bitCount() < kept->bitCount() ? fresh->codes() : kept->codes());
            done = true;
            break;
        }
        const std::size_t keptTo = kept->stringStart();
        // Bits per pixel over the stretch each coded, cross-multiplied.
        if (static_cast<double>(fresh->bitCount()) * static_cast<double>(keptTo - from) <
            static_cast<double>(kept->bitCount()) * static_cast<double>(freshTo - from)) {
            std::swap(kept, fresh);
            skip = backoff;
            backoff = std::min(2 * backoff + 1, kMaxSkip);
        } else {
            backoff = 0;
        }
        writer.put(kept->codes());
        kept->clearCodes();
    }
    if (!done) {
        kept->finish();
        writer.put(kept->codes());
    }
    writer.finish();
    return maxBits == 0 || (out.size() - start) * 8 <= maxBits;
}

}  // namespace quenlo::gif
