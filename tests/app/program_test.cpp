// Where the session's back ends meet the commands: a start, or a continue, without pictures
// to record starts nothing (so no empty GIF is ever saved as a success), whether it comes
// from a button or a hotkey; with pictures it runs as always.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/program.h"
#include "app/startup.h"
#include "platform/gif/encoder.h"

namespace quenlo::app {
namespace {

class FakeScreen final : public platform::Screen {
  public:
    [[nodiscard]] int width() const override { return 8; }
    [[nodiscard]] int height() const override { return 8; }
    [[nodiscard]] platform::PictureData snapshot() override {
        return platform::PictureData::allocate(8, 8);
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

class FakeBackends final : public Backends {
  public:
    bool ready = false;
    int asked = 0;
    void start() override {}
    void stop() override {}
    platform::Screen& screen() override { return screen_; }
    std::unique_ptr<platform::Hotkeys> makeHotkeys(HotkeyDelivery /*deliver*/) override {
        return std::make_unique<FakeHotkeys>();
    }
    void windowShown(QWidget& /*window*/) override {}
    bool readyToRecord(QWidget& /*window*/) override {
        ++asked;
        return ready;
    }

  private:
    FakeScreen screen_;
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

TEST_F(ProgramGate, WithoutPicturesNoSourceStartsARecording) {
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
        EXPECT_EQ(backends.asked, before + 1);  // the back ends asked (and warned) again
        EXPECT_FALSE(recording());
        EXPECT_EQ(caption(), "Quenlo1.1");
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
    // Pictures can go away (the user ended the cast): the next start asks again.
    backends.ready = false;
    bindings.togglePause();
    bindings.startRecording();
    EXPECT_FALSE(recording());
    EXPECT_EQ(caption(), "Quenlo1.1（已暂停）");
}

}  // namespace
}  // namespace quenlo::app
