/*
 * Checks how hotkey registration fills HotkeyIds and how a delivered id is turned back into a
 * command, with no window system involved. The fakes for the window, the label and the hotkey
 * service write to one shared HandleLog, so a test sees the order of calls across all three
 * objects. The fake service answers with ids scripted by the test, and those answers are what must
 * end up in HotkeyIds. The table test at the end needs no fakes: it feeds ready-made id sets to
 * commandFor and onHotkey.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkeys/hotkeys.h"

namespace quenlo::hotkeys {
namespace {

// Each nativeHandle() call returns a new value and logs it, so a test can tell a
// handle fetched for this registration from one fetched earlier.
struct HandleLog {
    std::vector<std::string> calls;
    // Window and label draw from this one counter, so no two handles in a test are equal. Three
    // registrations use 1000 to 1005, even for the window and odd for the label.
    std::uint64_t next = 1000;
};

class FakeWindow : public platform::Window {
  public:
    explicit FakeWindow(HandleLog& log) : log_(log) {}
    void setCaption(std::string_view) override {}
    [[nodiscard]] std::string caption() const override { return {}; }
    void setState(platform::WindowState) override {}
    [[nodiscard]] platform::WindowState state() const override {
        return platform::WindowState::Normal;
    }
    void afterCommandService() override {}
    [[nodiscard]] std::uint64_t nativeHandle() const override {
        log_.calls.push_back("window");
        return log_.next++;
    }

  private:
    // Not owned: the log must be declared before the fake and outlive it. Being a reference, it
    // can also be changed from the const nativeHandle().
    HandleLog& log_;
};

class FakeIndicator : public platform::Indicator {
  public:
    explicit FakeIndicator(HandleLog& log) : log_(log) {}
    [[nodiscard]] platform::Colour backgroundColour() const override { return 0; }
    void setBackgroundColour(platform::Colour) override {}
    [[nodiscard]] std::uint64_t nativeHandle() const override {
        log_.calls.push_back("label");
        return log_.next++;
    }

  private:
    HandleLog& log_;
};

// Filled by position, and both handles have the same type, so swapping two fields here would still
// compile but mix up window and label.
struct Registration {
    std::uint64_t window;
    std::uint64_t label;
    std::uint32_t modifiers;
    std::uint32_t key;
    bool operator==(const Registration&) const = default;
};

class FakeHotkeys : public platform::Hotkeys {
  public:
    FakeHotkeys(HandleLog& log, std::vector<std::int32_t> answers)
        : log_(log), answers_(std::move(answers)) {}
    std::int32_t registerKey(std::uint64_t window, std::uint64_t label, std::uint32_t modifiers,
                             std::uint32_t key) override {
        log_.calls.push_back("register");
        registrations.push_back({window, label, modifiers, key});
        // The push above must come first: the size less one is then the index of this call, 0 for
        // the first. With more calls than answers, at() throws and the test fails instead of
        // reading past the end.
        return answers_.at(registrations.size() - 1);
    }
    std::vector<Registration> registrations;

  private:
    HandleLog& log_;
    std::vector<std::int32_t> answers_;
};

TEST(RegisterHotkeys, RegistersF2F3F4InOrderWithBothHandlesFetchedAnewEachTime) {
    HandleLog log;
    FakeWindow window(log);
    FakeIndicator label(log);
    FakeHotkeys service(log, {7, 8, 9});
    HotkeyIds ids;

    registerHotkeys(service, window, label, ids);

    // Handles fetched once up front would give window, label and then three registers in a row,
    // which this comparison rejects.
    const std::vector<std::string> expectedCalls{"window", "label", "register",  //
                                                 "window", "label", "register",  //
                                                 "window", "label", "register"};
    EXPECT_EQ(log.calls, expectedCalls);
    const std::vector<Registration> expected{
        {1000, 1001, 0, 113}, {1002, 1003, 0, 114}, {1004, 1005, 0, 115}};
    EXPECT_EQ(service.registrations, expected);
    EXPECT_EQ(ids.hotkeyStart, 7);
    EXPECT_EQ(ids.hotkeyStop, 8);
    EXPECT_EQ(ids.hotkeyPause, 9);
}

TEST(RegisterHotkeys, AFailedRegistrationStoresZeroAndTheOthersStillRegister) {
    HandleLog log;
    FakeWindow window(log);
    FakeIndicator label(log);
    // The first and third calls fail, so a loop that stopped at the first failure would show up as
    // a single registration.
    FakeHotkeys service(log, {0, 5, 0});
    HotkeyIds ids{11, 12, 13};  // stale values must be overwritten

    registerHotkeys(service, window, label, ids);

    EXPECT_EQ(service.registrations.size(), 3U);
    EXPECT_EQ(ids.hotkeyStart, 0);
    EXPECT_EQ(ids.hotkeyStop, 5);
    EXPECT_EQ(ids.hotkeyPause, 0);
    // The failed keys must now do nothing, not fall through to another command.
    EXPECT_EQ(commandFor(ids, 0), HotkeyCommand::None);
    EXPECT_EQ(commandFor(ids, 5), HotkeyCommand::Stop);
}

// onHotkey is the label's notification: it must hand on exactly what commandFor finds, once,
// and hand on nothing at all for an id that matches none.
TEST(CommandFor, FirstMatchWinsAndUnknownOrZeroIdsDoNothing) {
    struct Case {
        const char* what;
        HotkeyIds ids;
        // The id as it arrives with a notification, given to both commandFor and onHotkey.
        std::int32_t first;
        HotkeyCommand expected;
    };
    const Case cases[] = {
        {"start", {1, 2, 3}, 1, HotkeyCommand::Start},
        {"stop", {1, 2, 3}, 2, HotkeyCommand::Stop},
        {"pause", {1, 2, 3}, 3, HotkeyCommand::Pause},
        {"unknown id", {1, 2, 3}, 4, HotkeyCommand::None},
        {"negative id", {1, 2, 3}, -1, HotkeyCommand::None},
        {"start and stop share an id: start is checked first", {5, 5, 6}, 5, HotkeyCommand::Start},
        {"stop and pause share an id: stop is checked first", {1, 6, 6}, 6, HotkeyCommand::Stop},
        {"all failed, id 0", {0, 0, 0}, 0, HotkeyCommand::None},
        {"start failed, id 0", {0, 2, 3}, 0, HotkeyCommand::None},
        {"pause failed, id 0", {1, 2, 0}, 0, HotkeyCommand::None},
        {"nothing registered yet", {}, 1, HotkeyCommand::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandFor(c.ids, c.first), c.expected) << c.what;
        // A list rather than a single value, so that a second delivery, or a delivered None, makes
        // the comparison fail.
        std::vector<HotkeyCommand> delivered;
        onHotkey(c.ids, c.first, 0, [&](HotkeyCommand command) { delivered.push_back(command); });
        const std::vector<HotkeyCommand> expected = c.expected == HotkeyCommand::None
                                                        ? std::vector<HotkeyCommand>{}
                                                        : std::vector<HotkeyCommand>{c.expected};
        EXPECT_EQ(delivered, expected) << c.what;
    }
}

}  // namespace
}  // namespace quenlo::hotkeys
