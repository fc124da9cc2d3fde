#include "recording/frame_shape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/recording/fakes.h"

namespace quenlo::recording {
namespace {

const std::vector<platform::Monitor> TWO = {{"LEFT", 0, 0, 1920, 1080},
                                            {"RIGHT", 1920, 0, 1920, 1080}};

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
    for (const Case& c : std::vector<Case>{
             {shapeOf("", Region{3500, 200, 640, 360}),
              "区域 640x360+3500+200 不在屏幕（3840x1080）之内"},
             {shapeOf("", Region{-1, 0, 10, 10}), "区域 10x10-1+0"},
             {shapeOf("", Region{0, 0, 0, 10}), "区域 0x10+0+0"},
             {shapeOf("LEFT", Region{1900, 0, 40, 40}), "不在显示器“LEFT”"},
             {shapeOf("MIDDLE"), "找不到显示器“MIDDLE”。可用的显示器：LEFT、RIGHT。"},
             {shapeOf("2"), "找不到显示器“2”"},
         }) {
        std::string problem;
        EXPECT_FALSE(planShape(c.shape, 3840, 1080, TWO, problem));
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
    std::string problem;
    EXPECT_FALSE(planShape(shapeOf("LEFT"), 3840, 1080, {}, problem));
    EXPECT_NE(problem.find("桌面没有列出显示器"), std::string::npos) << problem;
}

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
    rig.log.take();

    rig.recorder.startRecording();
    rig.recorder.captureFrame();
    rig.recorder.captureFrame();

    EXPECT_EQ(rig.log.take().front(), "encoder.initialise(16x16)");
    const auto frames = rig.encoder->frames();
    ASSERT_EQ(frames.size(), 2U);
    for (const auto& f : frames) {
        ASSERT_EQ(f.picture.width(), 16);
        ASSERT_EQ(f.picture.height(), 16);
        // Red counts x: monitor B starts at 32, each frame pixel stands for two.
        const int red = static_cast<int>((f.picture.row(8)[4] >> 16) & 0xFF);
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
    rig.recorder.setRequest(requestOf(shapeOf("")));
    rig.log.take();

    rig.recorder.startRecording();
    rig.recorder.captureFrame();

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

    const auto frames = rig.encoder->frames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].picture.width(), 20);
    EXPECT_EQ(frames[0].picture.height(), 10);
    EXPECT_EQ(frames[0].picture.row(0)[0], rig.canvas.composed.row(6)[5]);
    EXPECT_EQ(frames[0].picture.row(9)[19], rig.canvas.composed.row(15)[24]);
}

TEST(FrameShape, ARequestOffTheScreenIsToldAndAStartWithItRefused) {
    fakes::Rig rig;
    rig.screen.screenWidth = 64;
    rig.screen.screenHeight = 32;
    rig.recorder.setRequest(requestOf(shapeOf("", Region{40, 0, 20, 10})));
    EXPECT_EQ(rig.recorder.frameProblem(), "");
    rig.screen.screenWidth = 48;  // the screen got smaller since
    EXPECT_NE(rig.recorder.frameProblem().find("区域 20x10+40+0"), std::string::npos);
    rig.log.take();
    rig.recorder.startRecording();
    EXPECT_EQ(rig.log.take(), (std::vector<std::string>{"dialogs.showWarning"}));
    EXPECT_EQ(rig.timer.periodMs, 0);
    ASSERT_EQ(rig.dialogs.outside().size(), 1U);
    EXPECT_NE(rig.dialogs.outside()[0].find("区域 20x10+40+0"), std::string::npos);
}

}  // namespace
}  // namespace quenlo::recording
