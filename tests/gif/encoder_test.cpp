// The encoder as the recorder uses it: frames in, files out, from several threads.
#include "platform/gif/encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/gif/test_support.h"

namespace quenlo::gif {
namespace {

using test::Decoded;
using test::TempDir;

constexpr int W = 64;
constexpr int H = 48;

class EncoderTest : public ::testing::Test {
  protected:
    std::unique_ptr<GifEncoder> make(std::size_t budget = std::size_t{4} << 20,
                                     std::size_t cap = std::size_t{256} << 20,
                                     const std::string& cacheDir = {}) {
        EncoderOptions o;
        o.cacheDir = cacheDir.empty() ? cache_.file("quenlo") : cacheDir;
        o.memoryBudgetBytes = budget;
        o.memoryCapBytes = cap;
        auto e = makeEncoder(o);
        EXPECT_TRUE(e->initialise(W, H, "test"));
        return e;
    }
    Decoded save(GifEncoder& e, const std::string& name) {
        const platform::SaveResult r = e.saveToFile(out_.file(name));
        EXPECT_TRUE(r.ok) << r.reason;
        Decoded d = test::decodeGif(out_.file(name));
        EXPECT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, W);
        EXPECT_EQ(d.height, H);
        EXPECT_TRUE(d.loopsForever);
        return d;
    }

    TempDir cache_;
    TempDir out_;
};

platform::PictureData fewColours(unsigned seed, int w = W, int h = H) {
    std::mt19937 rng(seed);
    return test::picture(w, h, [&](int, int) { return 0x010305U * (rng() % 40); });
}

TEST_F(EncoderTest, NoFramesSavesOneTransparentFrame) {
    auto e = make();
    const Decoded d = save(*e, "empty.gif");
    ASSERT_EQ(d.frames.size(), 1U);
    EXPECT_EQ(d.frames[0].delayCs, 50);
    EXPECT_EQ(d.frames[0].width * d.frames[0].height, W * H);
    for (std::uint32_t px : d.frames[0].canvas) {
        ASSERT_EQ(px, test::kNothing);
    }
}

TEST_F(EncoderTest, FramesRoundTripAndClearStartsAfresh) {
    auto e = make();
    const auto a = fewColours(1);
    const auto b = fewColours(2);
    e->addFrame(50, a);
    e->addFrame(50, b);
    e->addFrame(50, b);
    e->addFrame(20, {});
    const Decoded d = save(*e, "one.gif");
    ASSERT_EQ(d.frames.size(), 4U);
    EXPECT_EQ(test::mismatches(d.frames[0].canvas, W, H, a), 0);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(test::mismatches(d.frames[i].canvas, W, H, b), 0) << i;
    }
    EXPECT_EQ(d.frames[3].delayCs, 20);
    // A saved recording can be saved again, byte for byte.
    save(*e, "again.gif");
    EXPECT_EQ(test::readAll(out_.file("one.gif")), test::readAll(out_.file("again.gif")));

    e->clearFrames();
    e->addFrame(50, b);  // same picture as before the clear: must still be coded whole
    const Decoded c = save(*e, "cleared.gif");
    ASSERT_EQ(c.frames.size(), 1U);
    EXPECT_EQ(c.frames[0].width * c.frames[0].height, W * H);
    EXPECT_EQ(test::mismatches(c.frames[0].canvas, W, H, b), 0);
}

// A save held for one recording writes that recording: the frames added to it until it is
// cleared, none of the next one's; while it is current, every frame added so far.
TEST_F(EncoderTest, HeldRecordingSurvivesTheNextOne) {
    auto e = make();
    const auto a = fewColours(1);
    const auto b = fewColours(2);
    e->addFrame(50, a);
    const auto held = e->holdRecording();
    ASSERT_TRUE(held);
    e->addFrame(50, a);
    const auto saveHeldAs = [&](const std::string& name) {
        EXPECT_TRUE(e->saveHeld(out_.file(name), held).ok);
        return test::decodeGif(out_.file(name));
    };
    EXPECT_EQ(saveHeldAs("current.gif").frames.size(), 2U);
    e->addFrame(50, a);
    e->clearFrames();
    e->addFrame(50, b);
    const Decoded d = saveHeldAs("held.gif");
    ASSERT_EQ(d.frames.size(), 3U);
    for (const auto& frame : d.frames) {
        EXPECT_EQ(test::mismatches(frame.canvas, W, H, a), 0);
    }
    EXPECT_EQ(save(*e, "next.gif").frames.size(), 1U);
}

// The global colour table grows as frames come and is written at save: a save during the
// recording and one after it each carry what their frames need.
TEST_F(EncoderTest, SavesCarryTheGlobalTableTheirFramesUse) {
    auto e = make();
    const auto a = fewColours(1);
    std::mt19937 rng(3);
    const auto b =
        test::picture(W, H, [&](int, int) { return 0x400000U + 0x000307U * (rng() % 60); });
    e->addFrame(50, a);
    const Decoded early = save(*e, "early.gif");
    e->addFrame(50, b);
    e->addFrame(50, a);
    const Decoded late = save(*e, "late.gif");
    ASSERT_EQ(early.frames.size(), 1U);
    EXPECT_EQ(test::mismatches(early.frames[0].canvas, W, H, a), 0);
    ASSERT_EQ(late.frames.size(), 3U);
    const platform::PictureData* want[] = {&a, &b, &a};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(late.frames[i].ownTable) << i;
        EXPECT_EQ(test::mismatches(late.frames[i].canvas, W, H, *want[i]), 0) << i;
    }
}

TEST_F(EncoderTest, SaveRightAfterManyNoisyFramesHoldsThemAll) {
    auto e = make(0);  // every frame goes through the spool file
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) {
        e->addFrame(50, test::noise(W, H, static_cast<unsigned>(i)));
    }
    const Decoded d = save(*e, "noise.gif");
    ASSERT_EQ(d.frames.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_GT(test::psnr(d.frames[i].canvas, test::noise(W, H, static_cast<unsigned>(i))), 14.0)
            << i;
    }
}

TEST_F(EncoderTest, RandomSizesAndContentsDecode) {
    auto e = make(2000);
    std::mt19937 rng(99);
    std::vector<platform::PictureData> fed;
    for (int i = 0; i < 40; ++i) {
        const int w = 1 + static_cast<int>(rng() % 100);
        const int h = 1 + static_cast<int>(rng() % 80);
        const auto kind = rng() % 4;
        platform::PictureData p;
        if (kind == 1) {
            p = fewColours(static_cast<unsigned>(i), w, h);
        } else if (kind == 2) {
            p = test::noise(w, h, static_cast<unsigned>(i));
        } else if (kind == 3) {
            p = fed.empty() ? p : fed.back();  // unchanged
        }
        fed.push_back(p.empty() && !fed.empty() ? fed.back() : p);
        e->addFrame(static_cast<std::uint16_t>(1 + rng() % 100), p);
    }
    const Decoded d = save(*e, "fuzz.gif");
    ASSERT_EQ(d.frames.size(), fed.size());
    // A picture of at most 255 colours shown over an exact screen must be exact too, but
    // where its pixels may stray unseen.
    bool screenExact = true;
    for (std::size_t i = 0; i < fed.size(); ++i) {
        if (fed[i].empty()) {
            continue;
        }
        std::set<std::uint32_t> colours{0};  // padding
        for (int y = 0; y < std::min(H, fed[i].height()); ++y) {
            for (int x = 0; x < std::min(W, fed[i].width()); ++x) {
                colours.insert(test::pixelAt(fed[i], x, y));
            }
        }
        const bool exact = test::mismatches(d.frames[i].canvas, W, H, fed[i]) == 0;
        if (screenExact && colours.size() <= 255) {
            EXPECT_EQ(test::beyondLatitude(d.frames[i], W, H, fed[i]), 0)
                << "frame " << i << " of " << colours.size() << " colours";
        }
        screenExact = exact;
    }
}

TEST_F(EncoderTest, SavesRunWhileFramesAreAddedAndCleared) {
    auto e = make(3000);  // small budget: the spool is read while it grows
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 80; ++i) {
            e->addFrame(50, i % 3 == 0 ? test::noise(W, H, static_cast<unsigned>(i))
                                       : fewColours(static_cast<unsigned>(i)));
            if (i % 25 == 24) {
                e->clearFrames();
            }
        }
        done = true;
    });
    std::vector<std::thread> savers;
    savers.reserve(3);
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        savers.emplace_back([&, t] {
            for (int k = 0; k < 6 || !done; ++k) {
                std::string name =
                    std::to_string(t);  // not "c" + ...: GCC 12 -Wrestrict false alarm
                name += ".gif";
                const std::string path = out_.file(name);
                const platform::SaveResult r = e->saveToFile(path);
                const Decoded d = test::decodeGif(path);
                if (!r.ok || !d.ok || d.frames.empty() || d.frames.size() > 25) {
                    ++failures;
                }
            }
        });
    }
    producer.join();
    for (auto& s : savers) {
        s.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(save(*e, "last.gif").frames.size(), 5U);  // 80 frames, cleared after 75
}

TEST_F(EncoderTest, FramesItCannotCodeInTimeAreMergedIntoTheirNeighboursTime) {
    // Frames come far faster than they are coded and only one may wait: most are merged,
    // yet the GIF plays for the time recorded and ends on the last picture.
    constexpr int kW = 640;
    constexpr int kH = 480;
    constexpr int kFrames = 30;
    EncoderOptions o;
    o.cacheDir = cache_.file("quenlo");
    o.waitingBytes = 1;
    auto e = makeEncoder(o);
    ASSERT_TRUE(e->initialise(kW, kH, "test"));
    const std::vector<platform::PictureData> pictures = {
        test::noise(kW, kH, 1), test::noise(kW, kH, 2), test::gradient(kW, kH, 3)};
    for (int i = 0; i < kFrames; ++i) {
        e->addFrame(50, pictures[static_cast<std::size_t>(i) % pictures.size()]);
        EXPECT_LE(e->framesInFlight(), 2U);  // one coded, one waiting
    }
    const platform::SaveResult r = e->saveToFile(out_.file("merged.gif"));
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.loss.lost, 0U);
    const Decoded d = test::decodeGif(out_.file("merged.gif"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_GT(r.merged, 0U);
    EXPECT_EQ(r.merged, e->framesMerged());
    EXPECT_EQ(d.frames.size() + r.merged, static_cast<std::size_t>(kFrames));
    int played = 0;
    for (const auto& f : d.frames) {
        EXPECT_EQ(f.delayCs % 50, 0);
        played += f.delayCs;
    }
    EXPECT_EQ(played, kFrames * 50);
    // The last picture, a gradient: against either noise it would be near 8 dB.
    EXPECT_GT(test::psnr(d.frames.back().canvas, pictures[(kFrames - 1) % pictures.size()]), 20.0);
}

TEST_F(EncoderTest, MergedFramesAreCountedPerRecording) {
    // Merges of one recording are not told again by the save of the next, nor by a save of
    // the old one held across the clear.
    EncoderOptions o;
    o.cacheDir = cache_.file("quenlo");
    o.waitingBytes = 1;
    auto e = makeEncoder(o);
    ASSERT_TRUE(e->initialise(640, 480, "test"));
    for (int i = 0; i < 20; ++i) {
        e->addFrame(50, test::noise(640, 480, static_cast<unsigned>(i)));
    }
    const std::shared_ptr<const platform::HeldRecording> first = e->holdRecording();
    const std::size_t merged = e->framesMerged();
    ASSERT_GT(merged, 0U);
    e->clearFrames();
    EXPECT_EQ(e->framesMerged(), 0U);
    e->addFrame(50, test::gradient(640, 480, 1));
    const platform::SaveResult next = e->saveToFile(out_.file("next.gif"));
    ASSERT_TRUE(next.ok) << next.reason;
    EXPECT_EQ(next.merged, 0U);
    const platform::SaveResult old = e->saveHeld(out_.file("first.gif"), first);
    ASSERT_TRUE(old.ok) << old.reason;
    EXPECT_EQ(old.merged, merged);
    EXPECT_EQ(test::decodeGif(out_.file("first.gif")).frames.size() + merged, 20U);
}

TEST_F(EncoderTest, ClosesCleanlyWithFramesQueued) {
    auto e = make();
    for (int i = 0; i < 20; ++i) {
        e->addFrame(50, test::noise(W * 4, H * 4, static_cast<unsigned>(i)));
    }
    EXPECT_GT(e->framesInFlight(), 0U);  // so the close below really has work queued
    e.reset();                           // must join without encoding it all, and not hang
}

}  // namespace
}  // namespace quenlo::gif
