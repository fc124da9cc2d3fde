// Where the session's back ends meet the commands: a start, or a continue, without pictures
// to record starts nothing (so no empty GIF is ever saved as a success), whether it comes
// from a button or a hotkey; it waits for the permission without waiting inside a command,
// runs once granted, and a stop meanwhile cancels it. Commands that come before the window
// exists (while the desktop asks at start-up) are kept for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <utility>

#include "app/program.h"
#include "app/startup.h"
#include "platform/gif/encoder.h"

namespace quenlo::app {
namespace {

class FakeScreen final : public platform::Screen {
  public:
    bool pictures = true;
    [[nodiscard]] int width() const override { return 8; }
    [[nodiscard]] int height() const override { return 8; }
    [[nodiscard]] platform::PictureData snapshot() override {
        return pictures ? platform::PictureData::allocate(8, 8) : platform::PictureData{};
    }
};

// F2, F3 and F4 register as ids 1, 2 and 3.
class FakeHotkeys final : public platform::Hotkeys {
  public:
    std::int32_t registerKey(std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {
        return ++next_;
    }

  private:
    std::int32_t next_ = 0;
};

// A session's window motion whose compositor takes its time: the window has gone when the
// test says so.
class SlowMotion final : public qt::WindowMotion {
  public:
    std::function<void()> gone;
    void leave(QWidget& /*window*/, bool /*mustStayReachable*/,
               std::function<void()> then) override {
        gone = std::move(then);
    }
    [[nodiscard]] bool leaving() const override { return static_cast<bool>(gone); }
    void watch(QWidget& /*window*/, std::function<void()> /*destroyedFromOutside*/) override {}
    void comeBack(QWidget& /*window*/, const QString& /*token*/) override { gone = nullptr; }
    [[nodiscard]] bool mayBeAway(const QWidget& /*window*/) const override { return false; }
    void seenActive() override {}
    void left() { std::exchange(gone, nullptr)(); }
};

class FakeBackends final : public Backends {
  public:
    SlowMotion* slowMotion = nullptr;  // the window's, when the test asks for one
    bool withSlowMotion = false;
    bool ready = false;
    int asked = 0;
    std::function<void(bool)> answer;  // the permission being asked, if any
    FakeScreen fakeScreen;
    void start(std::function<void()> done) override { done(); }
    void stop() override {}
    platform::Screen& screen() override { return fakeScreen; }
    std::unique_ptr<platform::Hotkeys> makeHotkeys(platform::HotkeyDelivery /*deliver*/,
                                                   platform::ActivationTokenDelivery) override {
        return std::make_unique<FakeHotkeys>();
    }
    std::unique_ptr<qt::WindowMotion> makeWindowMotion() override {
        if (!withSlowMotion) {
            return nullptr;
        }
        auto motion = std::make_unique<SlowMotion>();
        slowMotion = motion.get();
        return motion;
    }
    void windowShown(platform::Host& /*host*/) override {}
    bool readyToRecord(platform::Host& /*host*/, std::function<void(bool)> answered) override {
        ++asked;
        if (!ready) {
            answer = std::move(answered);
        }
        return ready;
    }
    void grant(bool granted) {
        ready = granted;
        fakeScreen.pictures = granted;
        std::exchange(answer, nullptr)(granted);
    }
};

constexpr int F2 = 1;
constexpr int F4 = 3;

class ProgramGate : public testing::Test {
  protected:
    void SetUp() override {
        initAnimation(animation, [] { return gif::makeEncoder(); });
        program = std::make_unique<Program>(backends, animation, threads);
        bindings = program->bindings();
        program->start(bindings);
    }
    // A program whose window is not made yet: the desktop is still asking.
    void restartUnmade() {
        program->finish();
        program = std::make_unique<Program>(backends, animation, threads);
        bindings = program->bindings();
    }
    void restartWithSlowMotion() {
        backends.withSlowMotion = true;
        restartUnmade();
        program->start(bindings);
    }
    void TearDown() override {
        program->finish();
        program.reset();
        releaseAnimation(animation);
    }
    [[nodiscard]] bool recording() const { return program->window().timer()->period() != 0; }
    [[nodiscard]] std::string caption() const { return program->window().caption(); }

    FakeBackends backends;
    recording::Animation animation;
    platform::WorkerThreads threads;
    std::unique_ptr<Program> program;
    Bindings bindings;
};

TEST_F(ProgramGate, WithoutPicturesNoSourceStartsARecordingBeforeTheGrant) {
    const std::pair<const char*, std::function<void()>> sources[] = {
        {"开始", [&] { bindings.startRecording(); }},
        {"暂停/继续", [&] { bindings.togglePause(); }},
        {"F2", [&] { bindings.onHotkey(F2, 0); }},
        {"F4", [&] { bindings.onHotkey(F4, 0); }},
    };
    for (const auto& [name, press] : sources) {
        SCOPED_TRACE(name);
        const int before = backends.asked;
        press();
        EXPECT_EQ(backends.asked, before + 1);  // the back ends ask again
        EXPECT_FALSE(recording());
        EXPECT_EQ(caption(), "Quenlo1.1");
        backends.grant(false);  // refused: the command is dropped
        EXPECT_FALSE(recording());
        EXPECT_EQ(caption(), "Quenlo1.1");
    }
}

TEST_F(ProgramGate, AStartWaitsForTheGrantAndAStopMeanwhileCancelsIt) {
    // Granted later: the start is carried out then, from the answer, not inside the press.
    bindings.onHotkey(F2, 0);
    EXPECT_FALSE(recording());
    backends.grant(true);
    EXPECT_TRUE(recording());
    EXPECT_EQ(caption(), "Quenlo1.1（录制中...）");

    // The pictures go (the desktop ended the cast): 暂停/继续 after a pause asks again; a
    // stop before the answer wins, and the late grant starts nothing.
    bindings.togglePause();
    backends.ready = false;
    bindings.togglePause();
    EXPECT_FALSE(recording());
    bindings.stopRecording();
    EXPECT_EQ(caption(), "Quenlo1.1（已停止）");
    backends.grant(true);
    EXPECT_FALSE(recording());
    EXPECT_EQ(caption(), "Quenlo1.1（已停止）");
    program->finish();  // the stop's save dialog goes, its worker sees a cancel
}

TEST_F(ProgramGate, ACommandBeforeTheWindowExistsIsKeptForIt) {
    struct Case {
        const char* what;
        bool pictures;  // what the start-up asking got
        std::string caption;
    };
    const Case cases[] = {
        {"granted: the start runs once the window is made", true, "Quenlo1.1（录制中...）"},
        {"refused: the start-up warning answers it", false, "Quenlo1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restartUnmade();
        backends.ready = c.pictures;
        backends.fakeScreen.pictures = c.pictures;
        const int before = backends.asked;
        bindings.startRecording();  // a desktop action that started the program
        program->start(bindings);
        EXPECT_EQ(caption(), c.caption);
        EXPECT_EQ(recording(), c.pictures);
        // Refused at start-up: no second dialog for the same start.
        EXPECT_EQ(backends.asked, before + (c.pictures ? 1 : 0));
    }
}

TEST_F(ProgramGate, WithPicturesStartPauseAndContinueRunAsAlways) {
    backends.ready = true;
    bindings.onHotkey(F2, 0);
    EXPECT_TRUE(recording());
    EXPECT_EQ(backends.asked, 1);
    // Pausing a running recording needs no pictures and asks nothing.
    bindings.togglePause();
    EXPECT_FALSE(recording());
    EXPECT_EQ(caption(), "Quenlo1.1（已暂停）");
    EXPECT_EQ(backends.asked, 1);
    bindings.onHotkey(F4, 0);
    EXPECT_TRUE(recording());
    EXPECT_EQ(backends.asked, 2);
}

// The first frame must not show the window while the compositor is still taking it away: a
// tick meanwhile waits for it to go, however many ticks that takes; a command before then
// takes it first, so that no frame is lost.
TEST_F(ProgramGate, ATickWaitsUntilTheWindowHasGone) {
    restartWithSlowMotion();
    backends.ready = true;
    bindings.startRecording();
    ASSERT_NE(backends.slowMotion, nullptr);
    ASSERT_TRUE(backends.slowMotion->leaving());
    bindings.captureFrame();
    bindings.captureFrame();
    EXPECT_EQ(animation.info.frameCount(), 0);
    backends.slowMotion->left();
    EXPECT_EQ(animation.info.frameCount(), 1);
    bindings.captureFrame();
    EXPECT_EQ(animation.info.frameCount(), 2);

    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "pause");
        if (recording()) {
            bindings.togglePause();
        }
        bindings.togglePause();  // continuing takes the window away again
        ASSERT_TRUE(backends.slowMotion->leaving());
        const auto before = animation.info.frameCount();
        bindings.captureFrame();
        EXPECT_EQ(animation.info.frameCount(), before);
        if (stop) {
            bindings.stopRecording();
        } else {
            bindings.togglePause();
        }
        EXPECT_FALSE(backends.slowMotion->leaving());
        EXPECT_EQ(animation.info.frameCount(), before + 1);
        EXPECT_FALSE(recording());
    }
    program->finish();  // the stop's save dialog goes, its worker sees a cancel
}

}  // namespace
}  // namespace quenlo::app
