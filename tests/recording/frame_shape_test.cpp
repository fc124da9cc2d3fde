/*
 * Checks how a requested monitor, region, scale and width limit become the part of the screen that
 * is copied and the size of the frames. The first tests call planShape directly. The next ones
 * drive a rig's recorder over a fake screen and canvas, then read what reached the encoder once
 * finishFrames or the joined threads have let the reduction catch up. The last ones hold the
 * reduction behind a gate, so which pictures wait, are given up or belong to a save doesn't depend
 * on thread timing.
 */
#include "recording/frame_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/shaping_worker.h"
#include "tests/recording/fakes.h"

namespace quenlo::recording {
namespace {

// Side by side these fill the 3840x1080 screen the plan tests pass in. Monitors can also be asked
// for by number, counted from zero: "1" below plans the same part as "RIGHT".
const std::vector<platform::Monitor> TWO = {{"LEFT", 0, 0, 1920, 1080},
                                            {"RIGHT", 1920, 0, 1920, 1080}};

// A shape with the defaults asks for the whole screen at full size; a maxWidth of 0 sets no limit.
FrameShape shapeOf(std::string monitor, std::optional<Region> region = {}, int scale = 100,
                   int maxWidth = 0) {
    FrameShape s;
    s.monitor = std::move(monitor);
    s.region = region;
    s.scalePercent = scale;
    s.maxWidth = maxWidth;
    return s;
}

RecordingRequest requestOf(FrameShape shape) {
    RecordingRequest r;
    r.shape = std::move(shape);
    return r;
}

TEST(FrameShape, PlansThePartAndTheSize) {
    struct Case {
        FrameShape shape;
        picture::Area source;
        int width;
        int height;
    };
    const Region region{100, 200, 640, 360};
    // The height follows the width: a limit of 1280 on 3840 gives 1080 * 1280 / 3840 = 360. A
    // limit above the source's width, 5000 here, enlarges nothing. With both a scale and a limit,
    // 25 percent gives 960, which is under 1280, so the scale decides.
    for (const Case& c : std::vector<Case>{
             {shapeOf(""), {0, 0, 3840, 1080}, 3840, 1080},
             {shapeOf("", {}, 50), {0, 0, 3840, 1080}, 1920, 540},
             {shapeOf("", {}, 100, 1280), {0, 0, 3840, 1080}, 1280, 360},
             {shapeOf("", {}, 100, 5000), {0, 0, 3840, 1080}, 3840, 1080},
             // The narrower of the two wins.
             {shapeOf("", {}, 25, 1280), {0, 0, 3840, 1080}, 960, 270},
             {shapeOf("", {}, 10), {0, 0, 3840, 1080}, 384, 108},
             {shapeOf("RIGHT"), {1920, 0, 1920, 1080}, 1920, 1080},
             {shapeOf("1", {}, 50), {1920, 0, 1920, 1080}, 960, 540},
             {shapeOf("", region), {100, 200, 640, 360}, 640, 360},
             {shapeOf("LEFT", region, 75), {100, 200, 640, 360}, 480, 270},
         }) {
        std::string problem;
        const auto plan = planShape(c.shape, 3840, 1080, TWO, problem);
        // Stops the test on a refusal, since the lines after it dereference the plan.
        ASSERT_TRUE(plan) << problem;
        EXPECT_EQ(plan->source, c.source) << c.shape.monitor << " " << c.shape.scalePercent;
        EXPECT_EQ(plan->width, c.width);
        EXPECT_EQ(plan->height, c.height);
    }
}

TEST(FrameShape, RefusesWhatIsNotOnTheScreenSayingWhy) {
    struct Case {
        FrameShape shape;
        std::string says;
    };
    // The first region ends at 3500 + 640 = 4140, past 3840. The one on LEFT ends at 1900 + 40 =
    // 1940: on the screen, but over that monitor's edge at 1920. "2" is one past the last number
    // of two monitors.
    for (const Case& c : std::vector<Case>{
             {shapeOf("", Region{3500, 200, 640, 360}),
              "区域 640x360+3500+200 不在屏幕（3840x1080）之内"},
             {shapeOf("", Region{-1, 0, 10, 10}), "区域 10x10-1+0"},
             {shapeOf("", Region{0, 0, 0, 10}), "区域 0x10+0+0"},
             {shapeOf("LEFT", Region{1900, 0, 40, 40}), "不在显示器“LEFT”"},
             {shapeOf("MIDDLE"), "找不到显示器“MIDDLE”。可用的显示器：LEFT、RIGHT。"},
             {shapeOf("2"), "找不到显示器“2”"},
         }) {
        // A fresh string for each case, so that text from an earlier refusal can't satisfy a later
        // check.
        std::string problem;
        EXPECT_FALSE(planShape(c.shape, 3840, 1080, TWO, problem));
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
    std::string problem;
    // With no monitors listed at all, the message has no names to offer and must give that cause
    // instead.
    EXPECT_FALSE(planShape(shapeOf("LEFT"), 3840, 1080, {}, problem));
    EXPECT_NE(problem.find("桌面没有列出显示器"), std::string::npos) << problem;
}

// An opaque picture whose colours tell where a pixel came from: red is x, green is y, both modulo
// 256. The pixel at x 5, y 6 is 0xFF050600. The 64x32 pictures used below never wrap, so there
// each position has its own colour.
platform::PictureData gradient(int width, int height) {
    platform::PictureData p = platform::PictureData::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.mutablePixels()[y * width + x] =
                0xFF000000U | static_cast<std::uint32_t>((x % 256) << 16 | (y % 256) << 8);
        }
    }
    return p;
}

TEST(FrameShape, RecorderHandsTheEncoderOnlyShapedFrames) {
    fakes::Rig rig;
    rig.screen.screenWidth = 64;
    rig.screen.screenHeight = 32;
    rig.screen.monitorList = {{"A", 0, 0, 32, 32}, {"B", 32, 0, 32, 32}};
    rig.canvas.composed = gradient(64, 32);
    rig.recorder.setRequest(requestOf(shapeOf("B", {}, 50)));
    ASSERT_EQ(rig.recorder.frameProblem(), "");
    // Drops the calls logged so far, so the front of the next take is the first call made by the
    // start.
    rig.log.take();

    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    rig.recorder.captureFrame();
    // The frames are read only after this, as reduction goes on outside the tick and a frame might
    // not have arrived yet.
    rig.recorder.finishFrames();

    EXPECT_EQ(rig.log.take().front(), "encoder.initialise(16x16)");
    const auto frames = rig.encoder->frames();
    ASSERT_EQ(frames.size(), 2U);
    for (const auto& f : frames) {
        ASSERT_EQ(f.picture.width(), 16);
        ASSERT_EQ(f.picture.height(), 16);
        // Red counts x: monitor B starts at 32, each frame pixel stands for two.
        const int red = static_cast<int>((f.picture.row(8)[4] >> 16) & 0xFF);
        // Column 4 at half size covers columns 8 and 9 of the monitor, so red is near 32 + 9 = 41.
        // The tolerance leaves room for how the two are blended, yet a frame cut from the screen's
        // left edge would give about 9 and fail.
        EXPECT_NEAR(red, 32 + 9, 2);
    }
}

TEST(FrameShape, WholeFramesAfterShapedOnesGiveTheEncoderTheScreenAgain) {
    fakes::Rig rig;
    rig.screen.screenWidth = 64;
    rig.screen.screenHeight = 32;
    rig.canvas.composed = gradient(64, 32);
    rig.animation.info.setWidth(64);  // as the window sets it at start-up
    rig.animation.info.setHeight(32);
    rig.recorder.setRequest(requestOf(shapeOf("", {}, 50)));
    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    rig.recorder.finishFrames();
    rig.recorder.setRequest(requestOf(shapeOf("")));
    rig.log.take();

    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    rig.recorder.finishFrames();

    // The half-size recording before this used 32x16; that size must not linger once the request
    // asks for whole frames.
    EXPECT_EQ(rig.log.take().front(), "encoder.initialise(64x32)");
    const auto frames = rig.encoder->frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().picture.width(), 64);
}

TEST(FrameShape, ARegionAtFullSizeIsTheScreensOwnPixels) {
    fakes::Rig rig;
    rig.screen.screenWidth = 64;
    rig.screen.screenHeight = 32;
    rig.canvas.composed = gradient(64, 32);
    rig.recorder.setRequest(requestOf(shapeOf("", Region{5, 6, 20, 10})));

    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    rig.recorder.finishFrames();

    const auto frames = rig.encoder->frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].picture.width(), 20);
    EXPECT_EQ(frames[0].picture.height(), 10);
    // Exact equality, not nearness: at 100 percent a region is copied without blending. The
    // frame's first pixel is the screen's x 5, y 6, and its last is x 5 + 19 = 24, y 6 + 9 = 15.
    EXPECT_EQ(frames[0].picture.row(0)[0], rig.canvas.composed.row(6)[5]);
    EXPECT_EQ(frames[0].picture.row(9)[19], rig.canvas.composed.row(15)[24]);
}

TEST(FrameShape, ARequestOffTheScreenIsToldAndAStartWithItRefused) {
    fakes::Rig rig;
    rig.screen.screenWidth = 64;
    rig.screen.screenHeight = 32;
    // Ends at 40 + 20 = 60, which fits a width of 64 but not the 48 set below. The request stays
    // the same, so the second answer shows that it is checked against the screen as it is now.
    rig.recorder.setRequest(requestOf(shapeOf("", Region{40, 0, 20, 10})));
    EXPECT_EQ(rig.recorder.frameProblem(), "");
    rig.screen.screenWidth = 48;  // the screen got smaller since
    EXPECT_NE(rig.recorder.frameProblem().find("区域 20x10+40+0"), std::string::npos);
    rig.log.take();
    rig.recorder.startRecording();
    // The warning is the whole log: a refused start touches neither encoder, window nor timer.
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"dialogs.showWarning"}));
    EXPECT_EQ(rig.timer.periodMs, 0);
    ASSERT_EQ(rig.dialogs.outside().size(), 1U);
    EXPECT_NE(rig.dialogs.outside()[0].find("区域 20x10+40+0"), std::string::npos);
}

// Holds every picture until the test opens it, then gives a 2x2 one of the picture's first
// pixel, so a test sees which picture each frame came from.
class GatedReducer final : public Reducer {
  public:
    platform::PictureData shape(const platform::PictureData& picture) override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so waitEntered can tell that a picture is held here while the
        // gate is still shut.
        ++entered_;
        changed_.notify_all();
        // The wait releases the mutex, which lets open and waitEntered in. Once open, the gate
        // stays open and later pictures pass straight through.
        changed_.wait(lock, [this] { return open_; });
        platform::PictureData small = platform::PictureData::allocate(2, 2);
        std::fill_n(small.mutablePixels(), 4, picture.row(0)[0]);
        return small;
    }
    // Counts every picture that has entered since construction, not those held at the moment.
    void waitEntered(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= n; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        // Reducing threads and the test wait on the same condition variable for different things,
        // so all are woken and each checks its own predicate.
        changed_.notify_all();
    }

  private:
    // Guards entered_ and open_, which the test's thread and the reducing thread both use.
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

// Every recording's reducer: `gate`.
ReducerFactory through(const std::shared_ptr<GatedReducer>& gate) {
    // The factory must hand out a reducer of its own each time, while the test needs to keep hold
    // of the gate; this wrapper forwards to the shared one.
    struct Shared final : Reducer {
        std::shared_ptr<GatedReducer> gate;
        platform::PictureData shape(const platform::PictureData& p) override {
            return gate->shape(p);
        }
    };
    // The plan is ignored: frames come out 2x2 whatever size was asked for.
    return [gate](const ShapePlan&) {
        auto r = std::make_unique<Shared>();
        r->gate = gate;
        return r;
    };
}

platform::PictureData filled(int width, int height, std::uint32_t colour) {
    platform::PictureData p = platform::PictureData::allocate(width, height);
    std::fill_n(p.mutablePixels(), static_cast<std::size_t>(width) * height, colour);
    return p;
}

// Gives 0 for a frame without a picture, which can't be mistaken for an opaque colour, whose top
// byte is 0xFF.
std::uint32_t firstPixel(const platform::PictureData& p) { return p.empty() ? 0 : p.row(0)[0]; }

// The UI thread's ticks hand pictures on at once; the save begun by the stop still writes
// every one of them, reduced, though none was reduced when it began.
TEST(FrameShape, ASaveWritesEveryFrameShapedBeforeTheStop) {
    fakes::Rig rig;
    rig.screen.screenWidth = 64;
    rig.screen.screenHeight = 32;
    auto gate = std::make_shared<GatedReducer>();
    rig.reducers = through(gate);
    rig.recorder.setRequest(requestOf(shapeOf("", {}, 50)));
    rig.dialogs.script({{"/home/u/a.gif"}});

    rig.recorder.startRecording();
    for (std::uint32_t i = 1; i <= 4; ++i) {
        // Each tick gets its own colour, 1 to 4, so the order can be checked at the end.
        rig.canvas.composed = filled(64, 32, 0xFF000000U | i);
        rig.recorder.captureFrame();
    }
    rig.recorder.stopRecording();
    gate->waitEntered(1);
    EXPECT_TRUE(rig.encoder->saved().empty());  // the save waits for the frames
    // Must come before joinAll: the save's thread waits for frames that the shut gate holds back.
    gate->open();
    rig.threads.joinAll();

    const auto saved = rig.encoder->saved();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved[0].frames, 4U);
    const auto frames = rig.encoder->frames();
    ASSERT_EQ(frames.size(), 4U);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].picture.width(), 2);
        EXPECT_EQ(firstPixel(frames[i].picture), 0xFF000000U | (i + 1)) << "in the order taken";
    }
    EXPECT_EQ(rig.dialogs.shown(0), std::vector<std::string>{fakes::FakeDialogs::SAVED});
}

// Pictures given up while the reduction fell behind are told by the save, as merged frames.
TEST(FrameShape, ASaveTellsThePicturesItsReductionGaveUp) {
    fakes::Rig rig;
    rig.screen.screenWidth = 2900;  // 33.6 MB a picture: the third one waiting is too many
    rig.screen.screenHeight = 2900;
    rig.canvas.composed = filled(2900, 2900, 0xFF336699U);  // one buffer, shared by every tick
    auto gate = std::make_shared<GatedReducer>();
    rig.reducers = through(gate);
    rig.recorder.setRequest(requestOf(shapeOf("", {}, 50)));
    rig.dialogs.script({{"/home/u/a.gif"}});

    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    // Once the first picture is in the reducer it no longer counts as waiting. Of the next four,
    // two fit within the bound and two are given up, whatever the thread timing.
    gate->waitEntered(1);
    for (int i = 0; i < 4; ++i) {
        rig.recorder.captureFrame();
    }
    rig.recorder.stopRecording();
    gate->open();
    rig.threads.joinAll();

    ASSERT_EQ(rig.encoder->saved().size(), 1U);
    EXPECT_EQ(rig.encoder->saved()[0].frames, 5U);  // every frame, two of them repeats
    const std::vector<std::string> shown = rig.dialogs.shown(0);
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_NE(shown[0].find("2帧来不及编码"), std::string::npos) << shown[0];
}

// Behind a stalled reduction the raw pictures waiting stay within their bound: the newest
// one waiting gives its picture up (its time shown by the one before), never the first of a
// recording nor one a save already waits for, and every frame keeps its time.
TEST(FrameShape, PicturesWaitingToBeShapedStayWithinTheirBound) {
    struct HoldingEncoder final : fakes::FakeEncoder {
        using FakeEncoder::FakeEncoder;
        // Notes how many frames had arrived when the hold reached the encoder, which shows its
        // place in the worker's queue.
        std::shared_ptr<const platform::HeldRecording> holdRecording() override {
            heldAfter = frames().size();
            return nullptr;
        }
        std::size_t heldAfter = 0;  // written on the worker's thread, read after finish()
    };
    fakes::CallLog log;
    AnimationEncoder encoder;
    auto service = std::make_unique<HoldingEncoder>(log);
    // Taken before the move; it stays valid because the encoder then owns the object and outlives
    // the worker.
    HoldingEncoder& fake = *service;
    encoder.service = std::move(service);
    auto gate = std::make_shared<GatedReducer>();
    const platform::PictureData sample = filled(8, 8, 0);
    ShapingWorker worker(encoder, 2 * sample.sizeBytes());  // two pictures may wait
    FrameInfo frame;
    frame.setDelay(50);
    AnimationInfo info;
    info.setWidth(2);
    info.setHeight(2);

    worker.initialise(info);
    worker.shapeWith(gate);
    std::size_t given = worker.addFrame(frame, filled(8, 8, 0xFF000001U));
    gate->waitEntered(1);  // the first is being reduced; those after it wait
    given += worker.addFrame(frame, filled(8, 8, 0xFF000002U));
    // Placed between pictures 2 and 3, so a save already waits for picture 2 and it can't be given
    // up.
    const HeldFrames held = worker.hold();
    // Picture 3 fills the bound beside 2. Then 4 makes 3 give way, 5 makes 4 give way and 6 makes
    // 5 give way: three given up, and 6 keeps its picture as the last to come.
    for (std::uint32_t i = 3; i <= 6; ++i) {
        given += worker.addFrame(frame, filled(8, 8, 0xFF000000U | i));
    }
    EXPECT_EQ(given, 3U);
    // Opened before the wait on the hold, which can't complete while picture 1 is stuck in the
    // reducer.
    gate->open();
    (void)held.get();
    worker.finish();

    // Only frames 1 and 2 come before the hold, however many were added by the time it was carried
    // out.
    EXPECT_EQ(fake.heldAfter, 2U);
    const auto frames = fake.frames();
    ASSERT_EQ(frames.size(), 6U);
    const std::vector<std::uint32_t> shown{1, 2, 0, 0, 0, 6};  // 0: the picture before
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(firstPixel(frames[i].picture), shown[i] == 0 ? 0 : 0xFF000000U | shown[i]) << i;
        // Giving up a picture doesn't drop its frame or alter its delay, so the six still last 6 *
        // 50 = 300 cs.
        EXPECT_EQ(frames[i].delayCs, 50);
    }
}

}  // namespace
}  // namespace quenlo::recording
