/*
 * Turns a GIF file into one full-screen pixel snapshot per image, plus the timing, transparency
 * and looping facts tests check. A single canvas is carried from image to image: each one is
 * painted over it, copied into the result, then disposed of before the next. Any failure returns
 * early with ok still false and error set, and frames finished before it stay in the result.
 */
#include "tests/gif/gif_reader.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>

namespace quenlo::gif::test {

Decoded decodeGif(const std::string& path) {
    Decoded out;
    int err = 0;
    GifFileType* raw = DGifOpenFileName(path.c_str(), &err);
    if (raw == nullptr) {
        out.error = GifErrorString(err);
        return out;
    }
    auto closer = [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    };
    std::unique_ptr<GifFileType, decltype(closer)> gif(raw, closer);
    // Once the handle exists, giflib reports decoding errors in it, not in err.
    if (DGifSlurp(gif.get()) != GIF_OK) {
        out.error = GifErrorString(gif->Error);
        return out;
    }
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    std::vector<std::uint32_t> canvas(static_cast<std::size_t>(out.width) * out.height, kNothing);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& img = gif->SavedImages[i];
        // The loop count sits in the sub-block after the application name, hence the pairs. Bytes
        // 1, 0, 0 mean count zero, which is endless; 1, 5, 0 leaves the flag false.
        for (int e = 0; e + 1 < img.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = img.ExtensionBlocks[e];
            const ExtensionBlock& next = img.ExtensionBlocks[e + 1];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3 &&
                next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0) {
                out.loopsForever = true;
            }
        }
        GraphicsControlBlock gcb{};
        // Zero is a real colour index, so zeroed fields alone would make index 0 transparent.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif.get(), i, &gcb);
        const GifImageDesc& d = img.ImageDesc;
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
        // Painting and disposal index the canvas unchecked and rely on this: Left 90 plus Width 20
        // fails on a 100-wide screen.
        if (map == nullptr || d.Left + d.Width > out.width || d.Top + d.Height > out.height) {
            out.error = "frame without colours or outside the screen";
            return out;
        }
        const std::vector<std::uint32_t> before = canvas;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int idx = img.RasterBits[y * d.Width + x];
                if (idx == gcb.TransparentColor) {
                    continue;
                }
                if (idx >= map->ColorCount) {
                    out.error = "index past the colour table";
                    return out;
                }
                const GifColorType c = map->Colors[idx];
                canvas[static_cast<std::size_t>(d.Top + y) * out.width + d.Left + x] =
                    (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
            }
        }
        // Copied before disposal, which affects only what later frames start from.
        out.frames.push_back({d.Left, d.Top, d.Width, d.Height, gcb.DelayTime, gcb.TransparentColor,
                              d.ColorMap != nullptr, canvas});
        if (gcb.DisposalMode == DISPOSE_BACKGROUND || gcb.DisposalMode == DISPOSE_PREVIOUS) {
            for (int y = d.Top; y < d.Top + d.Height; ++y) {
                for (int x = d.Left; x < d.Left + d.Width; ++x) {
                    const std::size_t k = static_cast<std::size_t>(y) * out.width + x;
                    canvas[k] = gcb.DisposalMode == DISPOSE_BACKGROUND ? kNothing : before[k];
                }
            }
        }
    }
    out.ok = true;
    return out;
}

}  // namespace quenlo::gif::test
