// The frame coder's stages one by one, on small screens: changed rectangle and pixel states,
// exact palette, kept or new lossy palette, transparency variants.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/gif/colour_table.h"
#include "platform/gif/exact_palette.h"
#include "platform/gif/gif_blocks.h"
#include "platform/gif/lossy_palette.h"
#include "platform/gif/shown_screen.h"
#include "platform/gif/transparency.h"
#include "tests/gif/test_support.h"

namespace quenlo::gif {
namespace {

constexpr int W = 64;
constexpr int H = 48;

using Pixels = std::vector<std::uint32_t>;

Pixels flat(std::uint32_t c) { return Pixels(static_cast<std::size_t>(W) * H, c); }

std::uint32_t& at(Pixels& p, int x, int y) { return p[static_cast<std::size_t>(y) * W + x]; }

// What a decoder shows after `frame` is drawn over `shown`.
Pixels drawOver(const IndexedFrame& frame, Pixels shown, int stride = W) {
    forEachRow(frame.rect, stride, [&](std::size_t a, std::size_t i) {
        for (int x = 0; x < frame.rect.w; ++x) {
            const std::uint8_t idx = frame.indices[i + x];
            if (idx != frame.keep) {
                shown[a + x] = frame.palette[idx];
            }
        }
    });
    return shown;
}

// `picture` coded exactly as the first frame of a blank `screen`.
IndexedFrame firstFrame(const Pixels& picture, const ShownScreen& screen) {
    std::vector<PixelState> states;
    const Rect all{0, 0, W, H};
    screen.classify(all, picture.data(), states);
    IndexedFrame frame;
    ExactPalette exact;
    PixelLatitude room;
    room.reset(picture.data(), all, W);
    EXPECT_TRUE(exact.code(all, picture.data(), screen, states, room, frame));
    return frame;
}

// A screen that has shown `picture` exactly.
ShownScreen showing(const Pixels& picture) {
    ShownScreen screen(W, H);
    screen.commit(firstFrame(picture, screen), picture.data());
    return screen;
}

// Pixels coded `keep` unchanged and shown exactly, the rest Changed.
std::vector<PixelState> statesOf(const IndexedFrame& frame) {
    std::vector<PixelState> states;
    for (const std::uint8_t idx : frame.indices) {
        states.push_back(idx == frame.keep ? PixelState::Shown : PixelState::Changed);
    }
    return states;
}

Pixels shownPixels(const ShownScreen& s) { return {s.shown(), s.shown() + s.size()}; }

// A file's header and a first frame showing `picture` exactly, for a frame coded after it.
std::vector<std::uint8_t> fileShowing(const Pixels& picture) {
    std::vector<std::uint8_t> bytes;
    appendFileHeader(W, H, bytes);
    const IndexedFrame first = firstFrame(picture, ShownScreen(W, H));
    appendImage(bytes, first.rect, 50, first.keep, first.palette, first.indices.data());
    return bytes;
}

// The file ended and read back by giflib.
test::Decoded decodeFile(std::vector<std::uint8_t> bytes) {
    bytes.push_back(kGifTrailer);
    const test::TempDir dir;
    const std::string path = dir.file("frames.gif");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return test::decodeGif(path);
}

TEST(ShownScreen, ChangedRectBoundsEveryChangedPixel) {
    const Pixels base = flat(0x202020);
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed;
        Rect want;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"top left", {{0, 0}}, {0, 0, 1, 1}},
        {"bottom right", {{W - 1, H - 1}}, {W - 1, H - 1, 1, 1}},
        {"two apart", {{3, 5}, {10, 2}}, {3, 2, 8, 4}},
        {"left and right edge of one row", {{0, 4}, {W - 1, 4}}, {0, 4, W, 1}},
    };
    const ShownScreen screen = showing(base);
    for (const Case& c : cases) {
        Pixels next = base;
        for (auto [x, y] : c.changed) {
            at(next, x, y) = 0x00FF00;
        }
        EXPECT_EQ(screen.changedRect(next.data()), c.want) << c.name;
    }
    EXPECT_EQ(ShownScreen(W, H).changedRect(base.data()), (Rect{0, 0, W, H})) << "blank";
}

TEST(ShownScreen, StatesTellChangedFromShownFromStandIn) {
    // Coded from 0x101010 but shown as 0x111111 at (0,0): a quantized stand-in.
    Pixels picture = flat(0x111111);
    at(picture, 0, 0) = 0x101010;
    ShownScreen screen(W, H);
    IndexedFrame frame{
        {0, 0, W, H}, {0x111111}, std::vector<std::uint8_t>(std::size_t{W} * H, 0), -1};
    screen.commit(frame, picture.data());

    Pixels next = picture;
    at(next, 2, 0) = 0xABCDEF;
    std::vector<PixelState> states;
    screen.classify({0, 0, 3, 1}, next.data(), states);
    EXPECT_EQ(states, (std::vector{PixelState::StandIn, PixelState::Shown, PixelState::Changed}));

    // A frame's kept pixels leave what is shown alone.
    IndexedFrame partial{{0, 0, 3, 1}, {0xABCDEF, 0}, {1, 1, 0}, 1};
    screen.commit(partial, next.data());
    EXPECT_EQ(screen.shown()[0], 0x111111U);
    EXPECT_EQ(screen.shown()[2], 0xABCDEFU);
    screen.classify({0, 0, 3, 1}, next.data(), states);
    EXPECT_EQ(states, (std::vector{PixelState::StandIn, PixelState::Shown, PixelState::Shown}));
}

TEST(ShownScreen, TakingAPictureFitsItAndTellsWhatChangedAsThePlainScreenWould) {
    // What a capture hands over: opaque alpha, and after a resize a picture larger or
    // smaller than the screen (cropped, or padded with black).
    Pixels base = flat(0x202020);
    at(base, 0, 0) = 0x101010;  // shown as a stand-in below
    IndexedFrame first{
        {0, 0, W, H}, {0x202020, 0x111111}, std::vector<std::uint8_t>(std::size_t{W} * H, 0), -1};
    first.indices[0] = 1;
    struct Case {
        const char* name;
        int w, h;
        std::vector<std::pair<int, int>> changed;
    };
    const Case cases[] = {
        {"nothing", W, H, {}},
        {"two apart", W, H, {{3, 5}, {10, 2}}},
        {"stand-in kept beside a change", W, H, {{1, 0}}},
        {"larger: cropped", W + 9, H + 3, {{W + 2, 1}, {20, 30}}},
        {"smaller: padded black", W - 5, H - 7, {{2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownScreen plain(W, H);
        ShownScreen taking(W, H);
        plain.commit(first, base.data());
        taking.commit(first, base.data());
        const platform::PictureData next = test::picture(c.w, c.h, [&](int x, int y) {
            for (auto [cx, cy] : c.changed) {
                if (cx == x && cy == y) {
                    return 0x00FF00U;
                }
            }
            return x < W && y < H ? base[static_cast<std::size_t>(y) * W + x] : 0x777777U;
        });
        Pixels fitted = flat(0);
        for (int y = 0; y < std::min(H, c.h); ++y) {
            for (int x = 0; x < std::min(W, c.w); ++x) {
                at(fitted, x, y) = test::pixelAt(next, x, y) & 0xFFFFFFU;
            }
        }
        const Rect want = plain.changedRect(fitted.data());
        std::vector<PixelState> wantStates;
        plain.classify(want, fitted.data(), wantStates);
        std::vector<PixelState> states;
        EXPECT_EQ(taking.take(next, states), want);
        if (!want.empty()) {
            EXPECT_EQ(states, wantStates);
        }
        Pixels kept(taking.picture(), taking.picture() + taking.size());
        for (std::uint32_t& px : kept) {
            px &= kRgb;  // the picture's own alpha byte, junk, is kept with it
        }
        EXPECT_EQ(kept, fitted);
    }
}

TEST(ShownScreen, BandsCountTheFramesSinceTheyLastChanged) {
    // Three bands of eight rows; a change in one row makes its whole band move.
    ShownScreen screen(4, 20);
    auto bands = [&] {
        const std::uint8_t* b = screen.stillBands();
        return std::vector<int>{b[0], b[1], b[2]};
    };
    EXPECT_EQ(bands(), (std::vector<int>{0, 0, 0})) << "nothing shown yet";
    screen.age({}, {});
    screen.age({}, {});
    EXPECT_EQ(bands(), (std::vector<int>{2, 2, 2}));
    // Rows 7..9: Shown, then Changed in row 9 only (band 1), band 0 untouched.
    std::vector<PixelState> states(12, PixelState::Shown);
    states[9] = PixelState::Changed;
    screen.age({0, 7, 4, 3}, states);
    EXPECT_EQ(bands(), (std::vector<int>{3, 0, 3}));
    for (int k = 0; k < 300; ++k) {
        screen.age({}, {});
    }
    EXPECT_EQ(bands(), (std::vector<int>{255, 255, 255})) << "saturates";
    screen.forget();
    EXPECT_EQ(bands(), (std::vector<int>{0, 0, 0}));
}

TEST(ExactPalette, CodesLosslesslyWhileTheColoursFit) {
    // A flat screen, then the first pixels change to `newColours` colours, two pixels each.
    struct Case {
        const char* name;
        int newColours;       // distinct colours among the changed pixels
        bool unchangedKnown;  // the unchanged pixels show one of those colours
        bool fits;
        bool transparent;
    };
    const Case cases[] = {
        {"few colours: kept pixels transparent", 40, false, true, true},
        {"255 colours: the 256th entry is transparent", 255, false, true, true},
        {"256 colours: kept pixels coded as what they show", 256, true, true, false},
        {"256 colours and a shown colour outside them", 256, false, false, false},
        {"257 colours", 257, true, false, false},
    };
    constexpr int kW = 32;
    constexpr int kH = 18;  // 576 pixels: room for 257 changed ones and unchanged ones
    for (const Case& c : cases) {
        const std::uint32_t background = c.unchangedKnown ? 0x000005U : 0xABCDEFU;
        Pixels old(static_cast<std::size_t>(kW) * kH, background);
        Pixels next = old;
        for (int k = 0; k < c.newColours * 2; ++k) {
            old[static_cast<std::size_t>(k)] = 0xFFFFFFU;
            next[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(k / 2);
        }
        ShownScreen screen(kW, kH);
        std::vector<PixelState> states;
        const Rect all{0, 0, kW, kH};
        IndexedFrame frame;
        ExactPalette exact;
        PixelLatitude room;
        screen.classify(all, old.data(), states);
        room.reset(old.data(), all, kW);
        ASSERT_TRUE(exact.code(all, old.data(), screen, states, room, frame));
        screen.commit(frame, old.data());

        screen.classify(all, next.data(), states);
        room.reset(next.data(), all, kW);
        ASSERT_EQ(exact.code(all, next.data(), screen, states, room, frame), c.fits) << c.name;
        if (!c.fits) {
            continue;
        }
        EXPECT_EQ(frame.keep >= 0, c.transparent) << c.name;
        EXPECT_LE(frame.palette.size(), 256U) << c.name;
        screen.commit(frame, next.data());
        EXPECT_EQ(shownPixels(screen), next) << c.name;
    }
}

TEST(ExactPalette, RepairsStandInsAndKeepsTheRest) {
    // (0,0) shows a stand-in eight levels off 0x191919, (3,0) one a level off 0x121212;
    // (1,0) shows its colour exactly; (2,0) changes. The stand-in that shows is repaired,
    // the one that does not is kept.
    Pixels picture = flat(0x111111);
    at(picture, 0, 0) = 0x191919;
    at(picture, 3, 0) = 0x121212;
    ShownScreen screen(W, H);
    screen.commit({{0, 0, W, H}, {0x111111}, std::vector<std::uint8_t>(std::size_t{W} * H, 0), -1},
                  picture.data());
    Pixels next = picture;
    at(next, 2, 0) = 0x00FF00;
    const Rect r{0, 0, 4, 1};
    std::vector<PixelState> states;
    screen.classify(r, next.data(), states);
    IndexedFrame frame;
    ExactPalette exact;
    PixelLatitude room;
    room.reset(next.data(), r, W);
    ASSERT_TRUE(exact.code(r, next.data(), screen, states, room, frame));
    ASSERT_GE(frame.keep, 0);
    EXPECT_EQ(frame.palette[frame.indices[0]], 0x191919U);
    EXPECT_EQ(frame.indices[1], frame.keep);
    EXPECT_EQ(frame.palette[frame.indices[2]], 0x00FF00U);
    EXPECT_EQ(frame.indices[3], frame.keep);
}

TEST(LossyPalette, KeepsItsColoursUntilTheContentMovesAway) {
    std::vector<std::uint32_t> warm;
    std::vector<std::uint32_t> cold;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        warm.push_back((0x80 + (i % 128)) << 16 | ((i / 128) * 4) << 8 | (i % 7));
        cold.push_back((i % 7) << 16 | ((i / 128) * 4) << 8 | (0x80 + (i % 128)));
    }
    LossyPalette palette;
    EXPECT_TRUE(palette.choose(warm, Effort{}, true));
    const std::vector<std::uint32_t> first = palette.colours();
    EXPECT_LE(first.size(), 255U);
    std::vector<std::uint32_t> someWarm(warm.begin(), warm.begin() + 2000);
    EXPECT_FALSE(palette.choose(someWarm, Effort{}, false));
    EXPECT_EQ(palette.colours(), first);
    EXPECT_TRUE(palette.choose(cold, Effort{}, false));
    EXPECT_NE(palette.colours(), first);
}

TEST(LossyPalette, PixelsShownAsWellAsTheirStandInWouldBeAreKept) {
    Pixels next = flat(0x000000);
    for (int x = 0; x < W; ++x) {
        at(next, x, 1) = static_cast<std::uint32_t>(x * 16 + 3) << 16 | 0x4381U;
    }
    std::vector<std::uint32_t> sample;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        sample.push_back((i % 256) << 16 | (0x40 + i / 256) << 8 | 0x80U);
    }
    LossyPalette palette;
    palette.choose(sample, Effort{}, false);
    // (5,1) changes to a colour whose stand-in is shown there already.
    Pixels old = next;
    for (int x = 0; x < W; ++x) {
        at(old, x, 1) = 0;
    }
    at(old, 5, 1) = palette.colours()[palette.nearest(at(next, 5, 1))];
    ASSERT_NE(at(old, 5, 1), at(next, 5, 1));
    // (9,1) changes by one step of blue: what is shown is closer than any stand-in.
    at(old, 9, 1) = at(next, 9, 1) ^ 1U;
    ASSERT_NE(palette.colours()[palette.nearest(at(next, 9, 1))], at(next, 9, 1));
    const ShownScreen screen = showing(old);

    const Rect r{0, 0, W, 2};
    std::vector<PixelState> states;
    screen.classify(r, next.data(), states);
    std::vector<std::uint32_t> sampled;
    sampleChanged(r, next.data(), W, states, 1000, sampled);
    EXPECT_EQ(sampled.size(), static_cast<std::size_t>(W));
    IndexedFrame frame;
    palette.code(r, next.data(), screen, states, frame);
    ASSERT_GE(frame.keep, 0);
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(frame.indices[static_cast<std::size_t>(x)], frame.keep) << "row 0, " << x;
        EXPECT_EQ(frame.indices[static_cast<std::size_t>(W + x)] == frame.keep, x == 5 || x == 9)
            << x;
    }
    EXPECT_GT(test::psnr(drawOver(frame, old),
                         test::picture(W, H, [&](int x, int y) { return at(next, x, y); })),
              30.0);
}

TEST(LossyPalette, SmoothAreasAreMixedAlikeWhateverRectangleIsCoded) {
    // A gradient of about a level a pixel, coded whole on a blank screen and then, with
    // the same palette, a 10x10 part of it at an odd place over still content: each pixel
    // must come out the colour it had, or a still photo would shimmer where a window
    // passed over it.
    const auto sky = [](int x, int y) -> std::uint32_t {
        return static_cast<std::uint32_t>(40 + x * 3 / 4) << 16 |
               static_cast<std::uint32_t>(60 + y * 3 / 4) << 8 |
               static_cast<std::uint32_t>(120 + (x + 2 * y) / 6);
    };
    Pixels picture = flat(0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            at(picture, x, y) = sky(x, y);
        }
    }
    std::vector<std::uint32_t> sample;  // more colours than text has: a photo's palette
    for (int y = 0; y < 2 * H; ++y) {
        for (int x = 0; x < 2 * W; ++x) {
            sample.push_back(sky(x, y) + static_cast<std::uint32_t>((x + y) % 2));
        }
    }
    LossyPalette palette;
    palette.choose(sample, Effort{}, true);
    const auto coded = [&](const Rect& r, const ShownScreen& screen) {
        std::vector<PixelState> states;
        screen.classify(r, picture.data(), states);
        IndexedFrame frame;
        palette.code(r, picture.data(), screen, states, frame);
        return drawOver(frame, shownPixels(screen));
    };
    const Pixels whole = coded({0, 0, W, H}, ShownScreen(W, H));
    int mixed = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        mixed += whole[i] != palette.colours()[palette.nearest(picture[i])] ? 1 : 0;
    }
    EXPECT_GT(mixed, W * H / 20);  // the pattern is there to be kept
    ShownScreen other = showing(flat(0x808080));
    for (int f = 0; f < kStillFrames; ++f) {
        other.age({}, {});  // still rows: where a pattern is kept
    }
    const Pixels part = coded({13, 11, 10, 10}, other);
    for (int y = 11; y < 21; ++y) {
        for (int x = 13; x < 23; ++x) {
            ASSERT_EQ(part[static_cast<std::size_t>(y) * W + x],
                      whole[static_cast<std::size_t>(y) * W + x])
                << x << "," << y;
        }
    }
}

TEST(PixelLatitude, FlatAreasAndLoneDetailGetNoneBusyOnesTheirReach) {
    // Four 8x8 blocks side by side: flat grey, flat grey with one lighter pixel, a ramp of
    // one level a pixel, and a black and white checkerboard.
    constexpr int kW = 32;
    constexpr int kH = 8;
    Pixels picture(static_cast<std::size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint32_t c = 0x808080;
            if (x >= 8 && x < 16 && x == 11 && y == 3) {
                c = 0x888888;
            } else if (x >= 16 && x < 24) {
                c = 0x010101U * static_cast<std::uint32_t>(0x70 + x);
            } else if (x >= 24) {
                c = (x + y) % 2 == 0 ? 0xFFFFFFU : 0U;
            }
            picture[static_cast<std::size_t>(y) * kW + x] = c;
        }
    }
    PixelLatitude room;
    room.reset(picture.data(), {0, 0, kW, kH}, kW);
    struct Case {
        const char* what;
        int x, y;
        LatitudeReach reach;
        int most;  // the latitude is at most this
        int least;
    };
    for (const Case& c : {Case{"flat", 3, 3, kTextReach, 0, 0},
                          Case{"lone detail on a flat block", 11, 3, kTextReach, 2, 0},
                          Case{"beside it", 12, 3, kTextReach, 2, 0},
                          Case{"gentle ramp: half a step", 19, 3, kPictureReach, 4, 4},
                          Case{"busy text", 27, 3, kTextReach, 6000, 6000},
                          Case{"busy picture", 27, 3, kPictureReach, 3000, 3000}}) {
        const int got = room.of(c.x, c.y, c.reach);
        EXPECT_LE(got, c.most) << c.what;
        EXPECT_GE(got, c.least) << c.what;
    }
}

TEST(PixelLatitude, RowsThatHaveBeenStillGetLessRoom) {
    // A soft checker in every block: busy enough for room, short of the caps.
    constexpr int kW = 8;
    constexpr int kH = 16;
    Pixels picture(static_cast<std::size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            picture[static_cast<std::size_t>(y) * kW + x] = (x + y) % 2 == 0 ? 0x808080 : 0x909090;
        }
    }
    // Band 0 still for kStillFrames frames, band 1 one short of it.
    const std::vector<std::uint8_t> still{kStillFrames, kStillFrames - 1};
    PixelLatitude room;
    room.reset(picture.data(), {0, 0, kW, kH}, kW, still.data());
    const int stillRoom = room.of(3, 3, kTextReach);
    const int movingRoom = room.of(3, 11, kTextReach);
    EXPECT_GT(stillRoom, 0);
    EXPECT_LT(stillRoom, movingRoom);
    room.reset(picture.data(), {0, 0, kW, kH}, kW);
    EXPECT_EQ(room.of(3, 3, kTextReach), movingRoom) << "without bands, nothing is still";
    room.reset(picture.data(), {0, 0, kW, kH}, kW, still.data());
    EXPECT_EQ(room.of(3, 3, kPictureReach), room.of(3, 11, kPictureReach)) << "photos alike";
}

TEST(Transparency, CompactPaletteDropsUnusedEntriesAndMovesTheTransparentOneLast) {
    IndexedFrame frame{{0, 0, 4, 1}, {0xA, 0xB, 0xC, 0xD, 0}, {3, 4, 1, 3}, 4};
    compactPalette(frame);
    EXPECT_EQ(frame.palette, (Pixels{0xB, 0xD, 0}));
    EXPECT_EQ(frame.keep, 2);
    EXPECT_EQ(frame.indices, (std::vector<std::uint8_t>{1, 2, 0, 1}));
}

TEST(Transparency, KeptRunsTakeTheirNeighboursColourWhileItIsShown) {
    // One row each, keep = 9: the left neighbour's colour goes on rightwards while shown,
    // the rest of the run takes the right neighbour's leftwards; row ends have no neighbour.
    constexpr std::uint8_t K = 9;
    const Pixels palette{0xA0, 0xB0, 0xC0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        std::vector<std::uint8_t> indices;
        Pixels shown;
        std::vector<std::uint8_t> want;
    };
    const std::vector<Case> cases = {
        {{0, K, K, K, 1}, {0xA0, 0xA0, 0xA0, 0xA0, 0xB0}, {0, 0, 0, 0, 1}},
        {{0, K, K, K, 1}, {0xA0, 0xA0, 0xC0, 0xB0, 0xB0}, {0, 0, K, 1, 1}},
        {{0, K, K, K, 1}, {0xA0, 0xC0, 0xA0, 0xB0, 0xB0}, {0, K, K, 1, 1}},
        {{0, K, K, K, 1}, {0xA0, 0xB0, 0xB0, 0xA0, 0xB0}, {0, K, K, K, 1}},
        {{K, K, 2, K, K}, {0xC0, 0xC0, 0xC0, 0xC0, 0xC0}, {2, 2, 2, 2, 2}},
        {{K, K, K, K, K}, {0xA0, 0xA0, 0xA0, 0xA0, 0xA0}, {K, K, K, K, K}},
        {{0, 1, 2, 0, 1}, {0xC0, 0xC0, 0xC0, 0xC0, 0xC0}, {0, 1, 2, 0, 1}},
        {{1, K, 1, K, K}, {0xB0, 0xB0, 0xB0, 0xB0, 0xA0}, {1, 1, 1, 1, K}},
    };
    for (const Case& c : cases) {
        IndexedFrame frame{{0, 0, 5, 1}, palette, c.indices, K};
        extendRuns(frame, c.shown.data(), 5);
        EXPECT_EQ(frame.indices, c.want) << ::testing::PrintToString(c.indices);
    }

    // A rectangle inside a wider screen, runs of every length: as a pass forwards and then
    // one backwards over every pixel would leave it.
    std::mt19937 rng(11);
    constexpr int kStride = 40;
    const Rect r{3, 2, 31, 6};
    Pixels shown(static_cast<std::size_t>(kStride) * 10);
    for (auto& s : shown) {
        s = 0xA0 + 0x10 * static_cast<std::uint32_t>(rng() % 3);
    }
    IndexedFrame frame{r, palette, {}, K};
    for (std::size_t k = 0; k < r.area(); ++k) {
        frame.indices.push_back(rng() % 4 == 0 ? static_cast<std::uint8_t>(rng() % 3) : K);
    }
    std::vector<std::uint8_t> want = frame.indices;
    forEachRow(r, kStride, [&](std::size_t a, std::size_t i) {
        for (int x = 1; x < r.w; ++x) {
            std::uint8_t& idx = want[i + x];
            const std::uint8_t last = want[i + x - 1];
            if (idx == K && last != K && palette[last] == shown[a + x]) {
                idx = last;
            }
        }
        for (int x = r.w - 2; x >= 0; --x) {
            std::uint8_t& idx = want[i + x];
            const std::uint8_t next = want[i + x + 1];
            if (idx == K && next != K && palette[next] == shown[a + x]) {
                idx = next;
            }
        }
    });
    extendRuns(frame, shown.data(), kStride);
    EXPECT_EQ(frame.indices, want);
}

TEST(Transparency, EveryVariantShowsTheSameAndTheShorterIsKept) {
    // Rows where kept pixels sit in long runs of the colour beside them, and rows of
    // scattered changes: the two variants differ in bytes, never in what they show.
    std::mt19937 rng(7);
    Pixels old(static_cast<std::size_t>(W) * H);
    for (auto& c : old) {
        c = 0x010101U * static_cast<std::uint32_t>(rng() % 6);
    }
    const ShownScreen screen = showing(old);
    IndexedFrame frame{{0, 0, W, H}, {0x000000, 0x010101, 0x020202, 0x0000FF, 0}, {}, 4, true};
    for (int i = 0; i < W * H; ++i) {
        frame.indices.push_back(rng() % 3 == 0 ? static_cast<std::uint8_t>(rng() % 4) : 4);
    }
    const Pixels want = drawOver(frame, old);

    for (auto* stage : {+[](IndexedFrame&, const std::uint32_t*) {},
                        +[](IndexedFrame&f, const std::uint32_t*s) { extendRuns(f, s, W); },
                        +[](IndexedFrame&f, const std::uint32_t*s) {
                            repeatShown(f, s, W);
                            extendRuns(f, s, W);
                            compactPalette(f);
                        }}) {
        IndexedFrame v = frame;
        stage(v, screen.shown());
        EXPECT_EQ(drawOver(v, old), want);
    }

    // First frame: the old screen, exactly; then the frame through the variants.
    std::vector<std::uint8_t> bytes = fileShowing(old);
    const std::size_t before = bytes.size();
    TransparencyVariants variants;
    const IndexedFrame original = frame;
    PixelLatitude room;
    room.reset(want.data(), frame.rect, W);
    variants.append(frame, screen.shown(), statesOf(frame), W, room, 50, false, bytes);
    const std::size_t chosen = bytes.size() - before;
    EXPECT_EQ(drawOver(frame, old), want);  // coded in place, still showing the same

    IndexedFrame plain = original;
    extendRuns(plain, screen.shown(), W);
    compactPalette(plain);
    std::vector<std::uint8_t> plainBytes;
    const std::vector<PixelState> states = statesOf(original);
    appendLossyImage(plainBytes, plain.rect, 50, plain.indices.data(),
                     {plain.palette, plain.keep, screen.shown(), states.data(), room, kTextReach});
    EXPECT_LE(chosen, plainBytes.size());

    const test::Decoded d = decodeFile(bytes);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.frames.size(), 2U);
    EXPECT_EQ(d.frames[1].canvas, want);
}

TEST(Transparency, FramesOfManyColoursStrayALittleAndTellWhatTheyShow) {
    // Pairs of rows of the same random greys (200 of them, each rare), the left half one flat
    // grey;
    // the top rows change to a grey lighter or not (the flat part all to one grey), the
    // bottom rows at every other pixel. Both variants are coded, the one repeating what is
    // shown is the shorter, and LZW may take a neighbouring grey for longer strings, but not
    // on the flat part.
    constexpr int kFlat = W / 2;
    constexpr int kGreys = 201;  // index kGreys is the transparent one
    std::mt19937 rng(5);
    Pixels old(static_cast<std::size_t>(W) * H);
    constexpr std::size_t kPair = std::size_t{2} * W;
    for (std::size_t i = 0; i < old.size(); ++i) {
        old[i] = i < kPair ? 0x010101U * static_cast<std::uint32_t>(i % W < kFlat ? 9 : rng() % 200)
                           : old[i - kPair];
    }
    const ShownScreen screen = showing(old);
    IndexedFrame frame{{0, 0, W, H}, {}, {}, kGreys};
    for (std::uint32_t g = 0; g < kGreys; ++g) {
        frame.palette.push_back(0x010101U * g);
    }
    frame.palette.push_back(0);
    Pixels picture = old;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool changed = y < H / 2 || x % 2 == 0;
            const auto grey =
                static_cast<std::uint8_t>((at(old, x, y) & 0xFFU) + (x < kFlat ? 1 : rng() % 2));
            frame.indices.push_back(changed ? grey : std::uint8_t{kGreys});
            if (changed) {
                at(picture, x, y) = frame.palette[grey];
            }
        }
    }

    std::vector<std::uint8_t> bytes = fileShowing(old);
    TransparencyVariants variants;
    const IndexedFrame original = frame;
    PixelLatitude room;
    room.reset(picture.data(), frame.rect, W);
    variants.append(frame, screen.shown(), statesOf(frame), W, room, 50, false, bytes);

    const test::Decoded d = decodeFile(bytes);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.frames.size(), 2U);
    const Pixels& canvas = d.frames[1].canvas;
    EXPECT_EQ(canvas, drawOver(frame, old));  // what the screen will take in
    int strayed = 0;
    for (std::size_t i = 0; i < canvas.size(); ++i) {
        if (original.indices[i] == kGreys) {
            EXPECT_EQ(canvas[i], old[i]) << i;  // still pixels do not drift
        } else if (static_cast<int>(i % W) < kFlat - 1) {
            EXPECT_EQ(canvas[i], picture[i]) << i;  // nor do flat areas
        } else {
            EXPECT_LE(distance(canvas[i], picture[i]),
                      room.of(static_cast<int>(i % W), static_cast<int>(i / W), kPictureReach))
                << i;
            strayed += canvas[i] != picture[i] ? 1 : 0;
        }
    }
    EXPECT_GT(strayed, 0);
}

TEST(Transparency, PlotsRedrawnOverAStillGridKeepTheirStringTables) {
    // Two curves redrawn a little further on over a still grid, screen-sized: their breaks in
    // long kept runs look alike row after row, past many table fills. Kept tables code that
    // shorter than the lossy coder's clearing, on the frame that finds it out and the next,
    // whether a frame too small to try (a cursor blink) came before them or not.
    constexpr int kW = 1600;
    constexpr int kH = 900;
    const std::vector<std::uint32_t> colours{0xFFFFFF, 0xC0C0C0, 0x009E73, 0x9400D3};
    const auto plot = [&](double phase) {
        std::vector<std::uint8_t> idx(std::size_t{kW} * kH, 0);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (x % 50 == 0 || y % 100 == 0) {
                    idx[std::size_t{kW} * y + x] = 1;
                }
            }
        }
        struct Curve {
            double amp, speed;
            int c;
        };
        for (const Curve& curve : {Curve{350.0, 1.0, 2}, Curve{250.0, 1.5, 3}}) {
            const int c = curve.c;
            const auto yAt = [&](int x) {
                return static_cast<int>(kH / 2.0 +
                                        curve.amp * std::sin(x / 120.0 * curve.speed + phase));
            };
            for (int x = 0; x + 1 < kW; ++x) {
                const auto [lo, hi] = std::minmax({yAt(x), yAt(x + 1)});
                for (int y = lo - 1; y <= hi + 1; ++y) {
                    idx[std::size_t{kW} * y + x] = static_cast<std::uint8_t>(c);
                }
            }
        }
        return idx;
    };
    const auto pixelsOf = [&](const std::vector<std::uint8_t>& idx) {
        Pixels p;
        for (const std::uint8_t i : idx) {
            p.push_back(colours[i]);
        }
        return p;
    };
    const auto cursor = [&](std::vector<std::uint8_t> idx) {
        for (int y = 300; y < 316; ++y) {
            for (int x = 700; x < 708; ++x) {
                std::uint8_t& i = idx[std::size_t{kW} * y + x];
                i = i == 0 ? 3 : 0;
            }
        }
        return idx;
    };
    const Rect all{0, 0, kW, kH};
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> opening;
    };
    for (const Case& c : {Case{"none", nullptr}, Case{"cursor", cursor}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes;
        appendFileHeader(kW, kH, bytes);
        std::vector<std::uint8_t> before = plot(0.0);
        appendImage(bytes, all, 50, -1, colours, before.data());
        Pixels shown = pixelsOf(before);
        std::vector<Pixels> want{shown};
        TransparencyVariants variants;
        std::vector<std::vector<std::uint8_t>> frames;
        if (c.opening) {
            frames.push_back(c.opening(before));
        }
        frames.push_back(plot(0.15));
        frames.push_back(plot(0.3));
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const std::vector<std::uint8_t>& now = frames[k];
            const Pixels picture = pixelsOf(now);
            IndexedFrame frame{all, colours, {}, 4, true};
            frame.palette.push_back(0);
            std::vector<PixelState> states;
            for (std::size_t i = 0; i < now.size(); ++i) {
                const bool changed = picture[i] != shown[i];
                frame.indices.push_back(changed ? now[i] : std::uint8_t{4});
                states.push_back(changed ? PixelState::Changed : PixelState::Shown);
            }
            PixelLatitude room;
            room.reset(picture.data(), all, kW);
            // What the lossy coder alone makes of either variant.
            std::size_t lossy = std::numeric_limits<std::size_t>::max();
            for (const bool repeat : {false, true}) {
                IndexedFrame v = frame;
                if (repeat) {
                    repeatShown(v, shown.data(), kW);
                }
                extendRuns(v, shown.data(), kW);
                compactPalette(v);
                std::vector<std::uint8_t> coded;
                appendLossyImage(
                    coded, all, 50, v.indices.data(),
                    {v.palette, v.keep, shown.data(), states.data(), room, kTextReach});
                lossy = std::min(lossy, coded.size());
            }
            const std::size_t start = bytes.size();
            variants.append(frame, shown.data(), states, kW, room, 50, false, bytes);
            const bool curves = k + 2 >= frames.size();
            if (curves) {
                EXPECT_LT(bytes.size() - start, lossy * 95 / 100) << "frame " << k + 1;
            } else {
                EXPECT_LE(bytes.size() - start, lossy) << "frame " << k + 1;
            }
            shown = drawOver(frame, shown, kW);
            EXPECT_EQ(shown, picture) << "frame " << k + 1;
            want.push_back(picture);
        }
        const test::Decoded d = decodeFile(bytes);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.frames.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(d.frames[k].canvas, want[k]) << "frame " << k;
        }
    }
}

}  // namespace
}  // namespace quenlo::gif
