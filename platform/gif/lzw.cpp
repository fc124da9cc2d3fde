#include "platform/gif/lzw.h"

#include <array>
#include <cstring>
#include <memory>

namespace quenlo::gif {
namespace {

constexpr int kMaxCode = 4095;
constexpr int kHashBits = 13;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFU;

// Code emission follows giflib's encoder step for step (code widths, when the table is
// cleared), so files match byte for byte; the speed comes from inlining and a cheaper hash.
class LzwWriter {
  public:
    LzwWriter(std::vector<std::uint8_t>& out, int codeSize)
        : out_(out), codeSize_(codeSize), clearCode_(1 << codeSize), eofCode_(clearCode_ + 1) {
        out_.push_back(static_cast<std::uint8_t>(codeSize));
        resetTable();
        emit(clearCode_);
    }

    void encode(const std::uint8_t* px, std::size_t count) {
        if (count == 0) {
            emit(eofCode_);
            finish();
            return;
        }
        int current = px[0];
        for (std::size_t i = 1; i < count; ++i) {
            const std::uint32_t pixel = px[i];
            const std::uint32_t key = (static_cast<std::uint32_t>(current) << 8) | pixel;
            std::uint32_t slot = hash(key);
            int found = -1;
            while (table_[slot] != kEmpty) {
                if ((table_[slot] >> 12) == key) {
                    found = static_cast<int>(table_[slot] & 0xFFFU);
                    break;
                }
                slot = (slot + 1) & (kTableSize - 1);
            }
            if (found >= 0) {
                current = found;
                continue;
            }
            emit(current);
            current = static_cast<int>(pixel);
            if (running_ >= kMaxCode) {
                emit(clearCode_);
                resetTable();
            } else {
                table_[slot] = (key << 12) | static_cast<std::uint32_t>(running_++);
            }
        }
        emit(current);
        emit(eofCode_);
        finish();
    }

  private:
    static constexpr std::uint32_t kTableSize = 1U << kHashBits;

    static std::uint32_t hash(std::uint32_t key) { return (key * 2654435761U) >> (32 - kHashBits); }

    void resetTable() {
        running_ = eofCode_ + 1;
        bits_ = codeSize_ + 1;
        limit_ = 1 << bits_;
        std::memset(table_.data(), 0xFF, sizeof(table_));
    }

    void emit(int code) {
        acc_ |= static_cast<std::uint64_t>(code) << accBits_;
        accBits_ += bits_;
        while (accBits_ >= 8) {
            putByte(static_cast<std::uint8_t>(acc_ & 0xFFU));
            acc_ >>= 8;
            accBits_ -= 8;
        }
        if (running_ >= limit_ && code <= kMaxCode) {
            limit_ = 1 << ++bits_;
        }
    }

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

    void finish() {
        while (accBits_ > 0) {
            putByte(static_cast<std::uint8_t>(acc_ & 0xFFU));
            acc_ >>= 8;
            accBits_ = accBits_ > 8 ? accBits_ - 8 : 0;
        }
        flushBlock();
        out_.push_back(0);
    }

    std::vector<std::uint8_t>& out_;
    const int codeSize_;
    const int clearCode_;
    const int eofCode_;
    int running_ = 0;
    int bits_ = 0;
    int limit_ = 0;
    std::uint64_t acc_ = 0;
    int accBits_ = 0;
    std::array<std::uint8_t, 255> block_{};
    int blockLen_ = 0;
    std::array<std::uint32_t, kTableSize> table_{};
};

}  // namespace

void appendLzw(std::vector<std::uint8_t>& out, const std::uint8_t* indices, std::size_t count,
               int colorBits) {
    const int codeSize = colorBits < 2 ? 2 : colorBits;
    auto writer =
        std::make_unique<LzwWriter>(out, codeSize);  // 32 KiB table: keep it off the stack
    writer->encode(indices, count);
}

}  // namespace quenlo::gif
