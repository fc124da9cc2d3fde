// What the command line asks for: each option's value lands in the request as written, and
// the options a window's recordings take need no --record.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenlo::app {
namespace {

// Puts a program name first, as argv has it, so each test lists only the options.
CommandLine parse(const std::vector<const char*>& args) {
    QStringList arguments{QStringLiteral("quenlo")};
    for (const char* a : args) {
        arguments.append(QString::fromUtf8(a));
    }
    return parseCommandLine(arguments);
}

TEST(CommandLine, ValuesLandInTheRequestAsWritten) {
    using namespace std::chrono_literals;
    // The value of an option may follow "=" or come as the next argument; both forms are used
    // here.
    const CommandLine c =
        parse({"--record=out/a.gif", "--duration", "2.5", "--delay", "0", "--overwrite", "--scale",
               "50", "--max-width", "1280", "--monitor", "RIGHT", "--region", "640x360+100+200"});
    // The request is only worth reading for a Record run, so the test stops here otherwise and
    // prints the parser's text.
    ASSERT_EQ(c.run, CommandLine::Run::Record) << c.text;
    const recording::RecordingRequest& r = c.request;
    EXPECT_EQ(r.savePath, "out/a.gif");
    // Seconds with a fraction: 2.5 becomes 2500 ms.
    EXPECT_EQ(r.duration, 2500ms);
    EXPECT_EQ(r.delay, 0ms);
    EXPECT_TRUE(r.overwrite);
    EXPECT_EQ(r.shape.scalePercent, 50);
    EXPECT_EQ(r.shape.maxWidth, 1280);
    EXPECT_EQ(r.shape.monitor, "RIGHT");
    // The text puts the size before the offset, Region the offset before the size: 640x360+100+200
    // is {100, 200, 640, 360}.
    EXPECT_EQ(r.shape.region, (recording::Region{100, 200, 640, 360}));
    EXPECT_FALSE(r.fitBytes);
    EXPECT_FALSE(c.session.rememberPermission);
}

TEST(CommandLine, SizesInBytesKAndM) {
    // K and M count in 1024s, and the suffix may be lower case: 800k is 819200 bytes.
    const std::vector<std::pair<const char*, std::uint64_t>> cases = {
        {"1234", 1234}, {"800K", 800 * 1024}, {"800k", 800 * 1024}, {"10M", 10 * 1024 * 1024}};
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        const CommandLine c = parse({"--fit", text});
        // --fit without --record still opens the window, with the limit kept in its request.
        ASSERT_EQ(c.run, CommandLine::Run::Window) << c.text;
        EXPECT_EQ(c.request.fitBytes, bytes);
    }
    // Refused are zero with or without a suffix, the unit G, a fraction, a negative number and a
    // suffix with no number.
    for (const char* bad : {"0", "0K", "10G", "1.5M", "-1", "M"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse({"--fit", bad}).run, CommandLine::Run::Usage);
    }
}

// The defaults are the window's: nothing given, nothing changed.
TEST(CommandLine, NoOptionsIsTheWindowAsAlways) {
    const CommandLine c = parse({});
    EXPECT_EQ(c.run, CommandLine::Run::Window);
    EXPECT_EQ(c.request.shape, recording::FrameShape{});
    EXPECT_TRUE(c.request.savePath.empty());
    EXPECT_FALSE(c.request.duration);
    EXPECT_FALSE(c.forgetPermission);
}

TEST(CommandLine, ThePermissionOptions) {
    EXPECT_TRUE(parse({"--remember-permission"}).session.rememberPermission);
    // Alone, --forget-permission is a run of its own; beside --record the run is Record and only
    // the flag tells that the permission is to be forgotten too. Together with
    // --remember-permission it contradicts itself and gives Usage.
    EXPECT_EQ(parse({"--forget-permission"}).run, CommandLine::Run::ForgetPermission);
    const CommandLine both = parse({"--forget-permission", "--record", "a.gif"});
    EXPECT_EQ(both.run, CommandLine::Run::Record);
    EXPECT_TRUE(both.forgetPermission);
    EXPECT_EQ(parse({"--forget-permission", "--remember-permission"}).run, CommandLine::Run::Usage);
}

}  // namespace
}  // namespace quenlo::app
