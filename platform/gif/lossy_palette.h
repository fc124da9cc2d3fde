// The palette of frames with more than 256 colours: kept from frame to frame while it
// still fits them, made anew by the quantizer when it does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gif/colour_table.h"
#include "platform/gif/shown_screen.h"

namespace quenlo::gif {

// How hard the quantizer works when a new palette is needed. Pixels take their nearest
// colour (error diffusion over whole screens cost bytes and SSIM), except on smooth photo
// areas, which get a pattern fixed to the screen (photo_dither.h).
struct Effort {
    int speed = 5;               // libimagequant speed, 1 (best) .. 10 (fastest)
    std::size_t sample = 65536;  // changed pixels the palette is computed from, at most
    // The encoder is behind: one transparency variant and plain LZW, so that even
    // full-screen noise codes in a fraction of the capture interval and the queue drains.
    bool catchUp = false;
};

// Up to `cap` of the Changed pixels of r, spread over the whole rectangle.
void sampleChanged(const Rect& r, const std::uint32_t* picture, int stride,
                   const std::vector<PixelState>& states, std::size_t cap,
                   std::vector<std::uint32_t>& sample);

class LossyPalette {
  public:
    LossyPalette();

    // True when there is a palette and `sample` is not much further from it than the
    // sample it was made from.
    [[nodiscard]] bool suits(const std::vector<std::uint32_t>& sample);

    // Keeps the current palette if it suits `sample`, else quantizes a new one. `strict`
    // asks for the first frame's quality. Returns true when the palette is new.
    bool choose(const std::vector<std::uint32_t>& sample, Effort effort, bool strict);

    [[nodiscard]] const std::vector<std::uint32_t>& colours() const { return colours_; }

    // Index of the palette colour nearest to c: c's own index where the palette holds c,
    // else looked up by the top 6 bits per channel, a bin's answer computed once from its
    // centre, so equal colours map alike in every frame that uses this palette.
    std::uint8_t nearest(std::uint32_t c);

    // Maps the Changed pixels of r to their nearest colours into `frame` (palette: these
    // colours plus a transparent index unless the screen is blank). Unchanged pixels, and
    // changed ones for which what is shown is as close as their nearest colour, are kept.
    void code(const Rect& r, const std::uint32_t* picture, const ShownScreen& screen,
              const std::vector<PixelState>& states, IndexedFrame& frame);

  private:
    // The sample's dominant colours (backgrounds, text), most common first, into dominant_.
    void findDominant(const std::vector<std::uint32_t>& sample);
    // Whether the kept palette holds the most common of them, or has room for them.
    [[nodiscard]] bool holdsMostCommon() const;
    // Makes the dominant colours exact palette colours while the table has room.
    void holdDominant();
    // nearest() without the cache in front of it.
    std::uint8_t lookUp(std::uint32_t c);
    // A new palette in colours_: the bins and the exact colours start afresh.
    void resetLookups();
    bool quantize(const std::vector<std::uint32_t>& sample, int speed, bool strict);
    // libimagequant's quality target for a palette made from the sample sorted into
    // distinct_ (by findDominant).
    int target(bool strict);
    // Mean squared error per channel of `sample` against the palette.
    double error(const std::vector<std::uint32_t>& sample);

    std::vector<std::uint32_t> colours_;
    double error_ = 0;                   // of the sample the palette was made from
    bool textLike_ = false;              // and whether that sample had few colours
    std::vector<std::int16_t> nearest_;  // colour bin -> index, -1 not computed yet
    // Colour bin -> the index of the one palette colour inside it, -1 none, kSeveral: ask
    // exact_, which numbers the palette's colours in order (toIndex_ maps back).
    std::vector<std::int16_t> inBin_;
    ColourTable exact_;
    std::vector<std::uint32_t> exactColours_;
    std::vector<std::uint8_t> toIndex_;
    // The last answers of nearest(), by a hash of the colour: its bin tables are 512 KiB
    // each, and a frame has a few thousand colours.
    std::vector<std::uint32_t> cachedColour_;
    std::vector<std::uint8_t> cachedIndex_;
    std::vector<std::uint32_t> dominant_;
    bool sampleTextLike_ = false;  // whether the sample findDominant saw had few colours
    // The colours holding 1/2000 of the sample, most common first: a superset of dominant_
    // for photos, whose entries are set to them where they come out a level or three off.
    std::vector<std::uint32_t> frequent_;
    std::vector<std::uint8_t> rgba_;       // the quantizer's input
    std::vector<std::uint32_t> distinct_;  // the sample's colours, sorted
};

}  // namespace quenlo::gif
