// Start-up and program end over fakes: the order of onWindowCreated's steps and
// what ends up in the records and the encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"

namespace quenlo::app {
namespace {

using Log = std::vector<std::string>;

// Canvas, screen and encoder write to one shared log, so a test can compare the order of calls
// across all three. Each holds the log by reference, so the log has to outlive them.
struct FakeCanvas final : platform::Canvas {
    Log& log;
    explicit FakeCanvas(Log& l) : log(l) {}
    void setBackgroundMode(int code) override { log.push_back("mode " + std::to_string(code)); }
    void resize(int w, int h) override {
        log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
    }
    void setBackgroundPicture(const platform::PictureData& p) override {
        log.push_back("background " + std::to_string(p.width()));
        // Kept so that takePicture hands back the background set last, or a default PictureData if
        // none was set.
        held = p;
    }
    void drawPicture(const platform::PictureData& /*p*/) override { log.emplace_back("draw"); }
    [[nodiscard]] platform::PictureData takePicture() const override { return held; }
    platform::PictureData held;
};

// The size can be changed until onWindowCreated reads it; snapshot allocates its picture from the
// same two values.
struct FakeScreen final : platform::Screen {
    Log& log;
    int w = 1920;
    int h = 1080;
    explicit FakeScreen(Log& l) : log(l) {}
    [[nodiscard]] int width() const override { return w; }
    [[nodiscard]] int height() const override { return h; }
    platform::PictureData snapshot() override {
        log.emplace_back("snapshot");
        return platform::PictureData::allocate(w, h);
    }
};

struct FakeEncoder final : platform::EncoderService {
    Log& log;
    explicit FakeEncoder(Log& l) : log(l) {}
    // The destructor is what makes the release visible. The tests declare the log before the
    // animation, so it still exists when the encoder goes.
    ~FakeEncoder() override { log.emplace_back("encoder released"); }
    FakeEncoder(const FakeEncoder&) = delete;
    FakeEncoder& operator=(const FakeEncoder&) = delete;
    bool initialise(std::uint16_t w, std::uint16_t h, std::string_view name) override {
        log.push_back("initialise " + std::to_string(w) + "x" + std::to_string(h) + " " +
                      std::string(name));
        return true;
    }
    // This and the two methods below log nothing, so the log comparisons do not cover calls to
    // them.
    void clearFrames() override {}
    void addFrame(std::uint16_t /*delay*/, platform::PictureData /*p*/) override {}
    platform::SaveResult saveToFile(const std::string& /*path*/,
                                    platform::Existing /*existing*/) override {
        return {};
    }
};

TEST(Startup, WindowCreationTurnsTheCanvasIntoTheFrameSurfaceInOrder) {
    Log log;
    recording::Animation animation;
    initAnimation(animation, [&log] { return std::make_unique<FakeEncoder>(log); });
    EXPECT_EQ(animation.info.animOption(), 1);
    EXPECT_EQ(animation.frame.delay(), 60);

    FakeCanvas canvas(log);
    FakeScreen screen(log);
    onWindowCreated(canvas, screen, animation);
    // The whole log is compared, so an extra, missing or reordered step fails too. The 1920 after
    // "background" is the width of the snapshot's picture.
    EXPECT_EQ(log, (Log{"mode 10", "resize 1920x1080", "snapshot", "background 1920",
                        "initialise 1920x1080 Quenlo"}));
    EXPECT_EQ(animation.info.width(), 1920);
    EXPECT_EQ(animation.info.height(), 1080);
    EXPECT_EQ(animation.info.name().value_or(""), "Quenlo");
    const std::array<std::uint32_t, 11> frame{50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(animation.frame.slots(), frame);

    // Emptied so that the next comparison sees only what releaseAnimation causes.
    log.clear();
    releaseAnimation(animation);
    EXPECT_EQ(log, Log{"encoder released"});
    EXPECT_EQ(animation.encoder.service, nullptr);
    EXPECT_FALSE(animation.info.name().has_value());
}

TEST(Startup, AScreenWiderThanTheRecordsHoldIsClampedNotWrapped) {
    Log log;
    recording::Animation animation;
    initAnimation(animation, [&log] { return std::make_unique<FakeEncoder>(log); });
    FakeCanvas canvas(log);
    FakeScreen screen(log);
    // 70000 does not fit in 16 bits: wrapped it would become 70000 - 65536 = 4464, while clamping
    // gives 65535. The height of 2 fits and stays as it is, and it keeps the snapshot small at
    // 140000 pixels.
    screen.w = 70000;
    screen.h = 2;
    onWindowCreated(canvas, screen, animation);
    EXPECT_EQ(animation.info.width(), 65535);
    EXPECT_EQ(animation.info.height(), 2);
}

}  // namespace
}  // namespace quenlo::app
