// Frame by frame: what changed, what is exact, and what a decoder ends up showing.
#include "platform/gif/frame_coder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/gif/test_support.h"

namespace quenlo::gif {
namespace {

using test::Decoded;
using test::TempDir;

constexpr int W = 64;
constexpr int H = 48;

Decoded encodeAll(FrameCoder& coder, const std::vector<platform::PictureData>& pictures,
                  const TempDir& dir, Effort effort = {}, int w = W, int h = H) {
    std::vector<std::uint8_t> frames;
    for (const auto& p : pictures) {
        coder.encode(p, 50, effort, frames);
    }
    // The header last, as a save writes it: with the global table the frames ended up with.
    std::vector<std::uint8_t> bytes;
    appendFileHeader(w, h, bytes, coder.globalColours());
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    bytes.push_back(kGifTrailer);
    const std::string path = dir.file("frames.gif");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Decoded d = test::decodeGif(path);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.frames.size(), pictures.size());
    return d;
}

std::uint32_t baseColour(unsigned i) { return 0x101010U * (i % 13) + 0x030507U * (i / 13); }

TEST(FrameCoder, FewColoursAreExactAndOnlyChangesAreCoded) {
    std::mt19937 rng(1);
    // 200 colours everywhere.
    const auto f0 = test::picture(
        W, H, [&](int, int) { return baseColour(static_cast<unsigned>(rng() % 200)); });
    auto with = [&](const platform::PictureData& base, int x0, int y0, int w, int h,
                    const std::function<std::uint32_t(int, int, std::uint32_t)>& fn) {
        return test::picture(W, H, [&](int x, int y) {
            const std::uint32_t old = test::pixelAt(base, x, y);
            const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            return in ? fn(x - x0, y - y0, old) : old;
        });
    };
    const auto f1 = with(f0, 20, 10, 10, 8, [](int x, int y, std::uint32_t) {
        return 0xFF0000U + static_cast<std::uint32_t>(x * 8 + y);
    });
    // Checkerboard of changes: 256 colours including every colour already shown, so the
    // unchanged pixels between them are coded as themselves, exactly, with no transparency.
    unsigned k = 0;
    const auto f3 = with(f1, 32, 16, 32, 32, [&](int x, int y, std::uint32_t old) {
        if ((x + y) % 2 != 0) {
            return old;
        }
        std::uint32_t c = k < 56 ? 0x800000U + k : baseColour(k - 56);
        k = (k + 1) % 256;
        return c == old ? 0x800000U : c;  // must differ to count as changed
    });
    // 255 new colours among unchanged pixels: the 256th entry is the transparent index.
    unsigned j = 0;
    const auto f4 = with(f3, 30, 20, 30, 17, [&](int x, int y, std::uint32_t old) {
        if ((x * 7 + y) % 2 != 0) {
            return old;
        }
        return 0x00A000U + (j++ % 255);
    });

    FrameCoder coder(W, H);
    TempDir dir;
    const Decoded d = encodeAll(coder, {f0, f1, f1, f3, f4}, dir);
    ASSERT_EQ(d.frames.size(), 5U);
    const platform::PictureData* shown[] = {&f0, &f1, &f1, &f3, &f4};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(test::mismatches(d.frames[i].canvas, W, H, *shown[i]), 0) << "frame " << i;
        EXPECT_EQ(d.frames[i].delayCs, 50);
    }
    const auto& r0 = d.frames[0];
    EXPECT_EQ((std::array{r0.x, r0.y, r0.width, r0.height}), (std::array{0, 0, W, H}));
    EXPECT_EQ(r0.transparent, -1);
    const auto& r1 = d.frames[1];
    EXPECT_EQ((std::array{r1.x, r1.y, r1.width, r1.height}), (std::array{20, 10, 10, 8}));
    const auto& same = d.frames[2];
    EXPECT_EQ(same.width * same.height, 1);
    EXPECT_GE(same.transparent, 0);
    EXPECT_EQ(d.frames[3].transparent, -1);
    EXPECT_GE(d.frames[4].transparent, 0);
}

TEST(FrameCoder, ManyColoursAreCloseAndStillAreasDoNotShimmer) {
    const auto f0 = test::gradient(W, H, 0);
    // A small window of noise opens over the gradient.
    const auto f1 = test::picture(W, H, [&](int x, int y) {
        const bool in = x >= 40 && x < 56 && y >= 4 && y < 20;
        return in ? static_cast<std::uint32_t>(x * 2654435761U ^ y * 40503U)
                  : test::pixelAt(f0, x, y);
    });
    FrameCoder coder(W, H);
    TempDir dir;
    const Decoded d = encodeAll(coder, {f0, f1, test::gradient(W, H, 9), f0, f1, f0}, dir);
    ASSERT_EQ(d.frames.size(), 6U);
    // The window closes again: only its area is coded, and the rest does not move.
    EXPECT_EQ(d.frames[5].width * d.frames[5].height, 16 * 16);
    EXPECT_GT(test::psnr(d.frames[5].canvas, f0), 32.0);
    EXPECT_GT(test::psnr(d.frames[0].canvas, f0), 32.0);
    EXPECT_GT(test::psnr(d.frames[2].canvas, test::gradient(W, H, 9)), 32.0);
    const auto& r1 = d.frames[1];
    EXPECT_EQ((std::array{r1.x, r1.y, r1.width, r1.height}), (std::array{40, 4, 16, 16}));
    for (const auto& [later, earlier] : {std::pair{1, 0}, std::pair{5, 4}}) {
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (!(x >= 40 && x < 56 && y >= 4 && y < 20)) {
                    const std::size_t i = static_cast<std::size_t>(y) * W + x;
                    ASSERT_EQ(d.frames[later].canvas[i], d.frames[earlier].canvas[i])
                        << later << ": " << x << "," << y;
                }
            }
        }
    }
}

// The share of the 4x4 blocks of the screen's left w x h shown as one flat colour.
double flatBlocks(const std::vector<std::uint32_t>& canvas, int stride, int w, int h) {
    int flat = 0;
    int blocks = 0;
    for (int by = 0; by + 4 <= h; by += 4) {
        for (int bx = 0; bx + 4 <= w; bx += 4) {
            bool one = true;
            for (int y = by; y < by + 4; ++y) {
                for (int x = bx; x < bx + 4; ++x) {
                    one = one && canvas[static_cast<std::size_t>(y) * stride + x] ==
                                     canvas[static_cast<std::size_t>(by) * stride + bx];
                }
            }
            flat += one ? 1 : 0;
            ++blocks;
        }
    }
    return static_cast<double>(flat) / blocks;
}

TEST(FrameCoder, SmoothPhotosKeepTheirGradationsAndStayStill) {
    // A photo's sky: a smooth gradient, a level every few pixels, of more colours than a
    // palette holds (no 4x4 block of it is one colour), beside a flat panel with lines of
    // text.
    constexpr int SW = 288;
    constexpr int SH = 192;
    constexpr int kPhoto = 256;
    const auto sky = [](int x, int y) -> std::uint32_t {
        if (x >= kPhoto) {
            return y % 12 < 2 && x % 3 != 0 ? 0xD0D0D0U : 0x1E1E1EU;
        }
        const auto r = static_cast<std::uint32_t>(40 + x / 3);
        const auto g = static_cast<std::uint32_t>(60 + y / 3);
        const auto b = static_cast<std::uint32_t>(120 + (x + y) / 5);
        return r << 16 | g << 8 | b;
    };
    const auto still = test::picture(SW, SH, sky);
    FrameCoder coder(SW, SH);
    TempDir dir;
    const Decoded d = encodeAll(coder, {still}, dir, Effort{}, SW, SH);
    ASSERT_EQ(d.frames.size(), 1U);
    const std::vector<std::uint32_t>& shown = d.frames[0].canvas;
    // Nearest colours alone leave most blocks flat (bands): 0.79 here.
    EXPECT_LT(flatBlocks(shown, SW, kPhoto, SH), 0.10);
    EXPECT_GT(test::psnr(shown, still), 40.0);
    int offText = 0;
    for (int y = 0; y < SH; ++y) {
        for (int x = kPhoto; x < SW; ++x) {
            offText += shown[static_cast<std::size_t>(y) * SW + x] != sky(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(offText, 0);
}

TEST(FrameCoder, DominantColoursStayExactBesideManyOthers) {
    // A screen of white, a #303030 panel and black strokes, with their anti-aliased
    // neighbours sprinkled in (one level off: what a bin-centred lookup or a quantizer's
    // mean turns the dominant colours into), beside a picture of many colours: a few
    // hundred (a palette made for text-like frames) or thousands (lossy coding).
    constexpr int SW = 128;
    constexpr int SH = 96;
    const std::array<std::uint32_t, 6> nearby{0xFEFEFEU, 0xFDFDFDU, 0x010101U,
                                              0x020202U, 0x323232U, 0x2F2F2FU};
    for (const int photoSide : {40, 80}) {
        auto screen = [&](unsigned seed, int windowX) {
            std::mt19937 rng(seed);
            return test::picture(SW, SH, [&, windowX](int x, int y) -> std::uint32_t {
                if (x >= 44 && x < 44 + photoSide && y < photoSide) {
                    return static_cast<std::uint32_t>(rng());
                }
                if (x >= windowX && x < windowX + 20 && y >= 70 && y < 90) {
                    return (x + y) % 5 == 0 ? 0x000000U : 0xFFFFFFU;
                }
                if ((x * 31 + y * 17) % 97 == 0) {
                    return nearby[static_cast<std::size_t>(x + y) % nearby.size()];
                }
                if (x < 40) {
                    return y % 6 == 0 && x % 3 != 0 ? 0xD0D0D0U : 0x303030U;
                }
                return x % 7 == 0 && y % 5 < 3 ? 0x000000U : 0xFFFFFFU;
            });
        };
        const std::vector<platform::PictureData> pictures{screen(1, 0), screen(2, 10),
                                                          screen(3, 30)};
        FrameCoder coder(SW, SH);
        TempDir dir;
        const Decoded d = encodeAll(coder, pictures, dir, Effort{}, SW, SH);
        ASSERT_EQ(d.frames.size(), pictures.size());
        for (std::size_t f = 0; f < pictures.size(); ++f) {
            int off = 0;
            for (int y = 0; y < SH; ++y) {
                for (int x = 0; x < SW; ++x) {
                    const std::uint32_t want = test::pixelAt(pictures[f], x, y);
                    if (want == 0xFFFFFFU || want == 0U || want == 0x303030U) {
                        off += d.frames[f].canvas[static_cast<std::size_t>(y) * SW + x] != want;
                    }
                }
            }
            EXPECT_EQ(off, 0) << "photo " << photoSide << ", frame " << f;
            EXPECT_GT(test::psnr(d.frames[f].canvas, pictures[f]), 12.0);
        }
    }
}

TEST(FrameCoder, QuantizedPixelsAreRepairedWhenTheirAreaIsCodedExactly) {
    auto colour = [](int i) {
        const auto u = static_cast<std::uint32_t>(i);
        return ((u * 37U) % 251U) << 16 | ((u * 91U) % 241U) << 8 | ((u * 13U) % 239U);
    };
    // 300 scattered colours: the first frame cannot be exact. Rows 16-23 hold a gentle ramp,
    // where a stand-in a few levels off shows.
    constexpr int kRow = 19;
    const auto f0 = test::picture(W, H, [&](int x, int y) {
        return y >= 16 && y < 24 ? 0x406000U + static_cast<std::uint32_t>(x * 3)
                                 : colour((x + y * W) % 300);
    });
    TempDir dir;
    FrameCoder first(W, H);
    const Decoded alone = encodeAll(first, {f0}, dir);
    ASSERT_EQ(alone.frames.size(), 1U);
    // That row changes at both ends: between them lie unchanged pixels still showing
    // stand-ins, now few enough colours to be coded exactly.
    const auto f1 = test::picture(W, H, [&](int x, int y) {
        return y == kRow && (x == 0 || x == W - 1) ? 0x00FF00U : test::pixelAt(f0, x, y);
    });
    FrameCoder coder(W, H);
    const Decoded d = encodeAll(coder, {f0, f1}, dir);
    ASSERT_EQ(d.frames.size(), 2U);
    const auto& second = d.frames[1];
    EXPECT_EQ(second.y, kRow);
    EXPECT_EQ(second.height, 1);
    // What stays off is what the eye does not see: within four grey levels, or where text
    // could stray as far. Those off by more are repaired.
    EXPECT_EQ(test::beyondLatitude(second, W, H, f1, 150, true), 0);
    int wasOff = 0;
    for (int x = 2; x < W - 2; ++x) {
        const std::size_t at = static_cast<std::size_t>(kRow) * W + x;
        wasOff += distance(alone.frames[0].canvas[at], test::pixelAt(f0, x, kRow)) > 150 ? 1 : 0;
    }
    EXPECT_GT(wasOff, 0);  // else nothing here needed repair
}

TEST(FrameCoder, EmptyAndWrongSizedPicturesKeepTheScreen) {
    // Flat 8x8 blocks: nothing for a pixel to stray on, so both come out exact.
    const auto wide = test::picture(W + 20, H - 18, [](int x, int y) {
        return static_cast<std::uint32_t>((x / 8) * 0x1103 + (y / 8) * 0x300000);
    });
    const auto small = test::picture(10, 7, [](int x, int y) {
        return static_cast<std::uint32_t>(0x00FF00 + (x / 8) * 0x40 + (y / 8));
    });
    FrameCoder coder(W, H);
    TempDir dir;
    const Decoded d = encodeAll(coder, {{}, wide, {}, small}, dir);
    ASSERT_EQ(d.frames.size(), 4U);
    for (std::uint32_t px : d.frames[0].canvas) {
        ASSERT_EQ(px, test::kNothing);  // transparent: nothing to show yet
    }
    EXPECT_EQ(test::mismatches(d.frames[1].canvas, W, H, wide), 0);
    EXPECT_EQ(d.frames[2].canvas, d.frames[1].canvas);
    EXPECT_EQ(d.frames[2].width * d.frames[2].height, 1);
    EXPECT_EQ(test::mismatches(d.frames[3].canvas, W, H, small), 0);
}

TEST(FrameCoder, CatchingUpKeepsFlatColoursExact) {
    // A dark editor beside a picture: far more than 256 colours, most pixels one background
    // and one text colour. Behind schedule the coder may spend bytes, never those colours.
    constexpr std::uint32_t kBackground = 0x1C1C1CU;
    constexpr std::uint32_t kText = 0xBCBCBCU;
    const auto smooth = test::gradient(W, H, 3);
    const auto editor = [&](int shift) {
        return test::picture(W, H, [&](int x, int y) {
            if (x >= W / 2) {
                return test::pixelAt(smooth, x, y);
            }
            return (x + shift) % 5 == 1 && y % 4 != 3 ? kText : kBackground;
        });
    };
    const auto few =
        test::picture(W, H, [](int x, int y) { return baseColour((x * 7 + y) % 200); });
    const std::vector<platform::PictureData> pictures = {editor(0), few, editor(2),
                                                         test::noise(W, H, 5), editor(1)};
    FrameCoder coder(W, H);
    TempDir dir;
    const Decoded d = encodeAll(coder, pictures, dir, effortFor(9, 4));
    ASSERT_EQ(d.frames.size(), pictures.size());
    EXPECT_EQ(test::mismatches(d.frames[1].canvas, W, H, few), 0);
    EXPECT_GT(test::psnr(d.frames[3].canvas, pictures[3]), 20.0);
    for (const std::size_t f : {0U, 2U, 4U}) {
        int flatOff = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W / 2; ++x) {
                const auto at = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
                flatOff += d.frames[f].canvas[at] != test::pixelAt(pictures[f], x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(flatOff, 0) << "frame " << f;
        EXPECT_GT(test::psnr(d.frames[f].canvas, pictures[f]), 35.0) << "frame " << f;
    }
}

TEST(FrameCoder, AntiAliasedTextKeepsItsShadesOnTheFirstFrame) {
    // Glyph-like strokes with anti-aliased edges, as a page or a spreadsheet shows them: faint
    // shades beside dark strokes on white, pale green beside green, and red text with pink
    // edges on a blue bar. What the first frame shows stays for the whole recording: no shade
    // may become the background or another colour.
    struct Ink {
        std::uint32_t paper, stroke;
    };
    constexpr Ink kGrey{0xFFFFFFU, 0x202020U};
    constexpr Ink kGreen{0xFFFFFFU, 0x2A7F2AU};
    constexpr Ink kRed{0x1E5AC8U, 0xC01C24U};
    // The stroke over the paper at `alpha` of 256, channel by channel.
    const auto blend = [](const Ink& i, int alpha) {
        std::uint32_t c = 0;
        for (int s = 0; s < 24; s += 8) {
            const int p = static_cast<int>((i.paper >> s) & 0xFFU);
            const int k = static_cast<int>((i.stroke >> s) & 0xFFU);
            c |= static_cast<std::uint32_t>(p + (k - p) * alpha / 256) << s;
        }
        return c;
    };
    const auto page = test::picture(W, H, [&](int x, int y) {
        const Ink& i = y < 16 ? kGrey : y < 32 ? kGreen : kRed;
        const int glyph = x / 6 + (y / 8) * 11;  // each glyph its own shades, as hinting gives
        const int at = x % 6;
        if (y % 8 == 7 || at == 5) {
            return i.paper;
        }
        if (at == 2 || (glyph % 3 != 0 && at == 3)) {
            return i.stroke;
        }
        const bool edge = at == 1 || at == 4;
        return blend(i, edge ? 90 + glyph * 7 % 80 : 8 + glyph * 5 % 24);
    });
    FrameCoder coder(W, H);
    TempDir dir;
    const Decoded d = encodeAll(coder, {page}, dir);
    ASSERT_EQ(d.frames.size(), 1U);
    // Off by no more than eight levels of grey would be (distance() of 9 * 8 * 8), in any hue.
    constexpr int kEightLevels = 9 * 8 * 8;
    struct Band {
        const char* what;
        int y0, y1;
    };
    for (const Band& b : {Band{"grey text on white", 0, 16}, Band{"green text", 16, 32},
                          Band{"red text on a blue bar", 32, 48}}) {
        int worst = 0;
        for (int y = b.y0; y < b.y1; ++y) {
            for (int x = 0; x < W; ++x) {
                worst = std::max(worst,
                                 distance(d.frames[0].canvas[static_cast<std::size_t>(y) * W + x],
                                          test::pixelAt(page, x, y)));
            }
        }
        EXPECT_LE(worst, kEightLevels) << b.what;
    }
}

TEST(FrameCoder, ResetCodesTheNextFrameWhole) {
    const auto a = test::gradient(W, H, 0);
    FrameCoder coder(W, H);
    std::vector<std::uint8_t> bytes;
    coder.encode(a, 50, Effort{}, bytes);
    coder.reset();
    TempDir dir;
    const Decoded d = encodeAll(coder, {a}, dir);
    ASSERT_EQ(d.frames.size(), 1U);
    EXPECT_EQ(d.frames[0].width, W);
    EXPECT_EQ(d.frames[0].height, H);
    EXPECT_EQ(d.frames[0].transparent, -1);
}

// Frames whose colours the global table has carry no table of their own. Once it is full, a
// colour it lacks may be shown as a near one only where it is rare: otherwise the frame
// keeps a table of its own and stays exact.
TEST(FrameCoder, GlobalTableTakesOnlyRareShadesNear) {
    const auto grey = [](int x, int y, int shift) {
        return 0x010101U * static_cast<std::uint32_t>((y * W + x + shift) % 255);
    };
    const auto fill = test::picture(W, H, [&](int x, int y) { return grey(x, y, 0); });
    const auto shifted = test::picture(W, H, [&](int x, int y) { return grey(x, y, 1); });
    struct Case {
        const char* what;
        std::uint32_t extra;
        int pixels;
        bool global;
    };
    for (const Case& c : {Case{"rare near shade", 0x030305U, 20, true},
                          Case{"rare far colour", 0xFF00FFU, 20, false},
                          Case{"common near shade", 0x030305U, 600, false}}) {
        SCOPED_TRACE(c.what);
        // The greys of the first frame fill the table; the next ones move every pixel to
        // another grey, the last adding one colour the table lacks.
        const auto extended = test::picture(
            W, H, [&](int x, int y) { return y * W + x < c.pixels ? c.extra : grey(x, y, 2); });
        FrameCoder coder(W, H);
        TempDir dir;
        const Decoded d = encodeAll(coder, {fill, shifted, extended}, dir);
        ASSERT_EQ(d.frames.size(), 3U);
        EXPECT_EQ(coder.globalColours().size(), 256U);
        EXPECT_FALSE(d.frames[1].ownTable);
        EXPECT_EQ(test::mismatches(d.frames[1].canvas, W, H, shifted), 0);
        EXPECT_EQ(d.frames[2].ownTable, !c.global);
        // The greys may stray where the eye does not see it (their ramp wraps from white to
        // black); the extra colour is exact or, rare, shown as a near one.
        for (int i = 0; i < c.pixels; ++i) {
            const std::uint32_t shown = d.frames[2].canvas[static_cast<std::size_t>(i)];
            if (c.global) {
                EXPECT_NE(shown, c.extra) << i;
                EXPECT_LE(distance(shown, c.extra), 2400) << i;
            } else {
                EXPECT_EQ(shown, c.extra) << i;
            }
        }
        EXPECT_LE(test::beyondLatitude(d.frames[2], W, H, extended), c.global ? c.pixels : 0);
    }
}

}  // namespace
}  // namespace quenlo::gif
