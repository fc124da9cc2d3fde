// Snapshots on real X servers: every screen depth we read, each way pixels travel,
// and a server whose SysV ids name other programs' memory.
#include "platform/x11/xcb_screen.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/x11/xcb_reply.h"
#include "tests/x11/xvfb_server.h"

namespace quenlo::x11 {
namespace {

using testing::XvfbServer;

constexpr int kWidth = 61;  // odd: 16-bit rows are padded
constexpr int kHeight = 41;
constexpr std::uint32_t kRootColour = 0x2050A0;
constexpr std::uint32_t kWindowColour = 0xE01070;
constexpr int kWinX = 8;
constexpr int kWinY = 6;
constexpr int kWinSize = 20;

// A pixel of a 0xRRGGBB colour, allocated as programs do (on a DirectColor screen this
// stores the colour in the colour map).
std::uint32_t pixelOf(xcb_connection_t* c, xcb_colormap_t map, std::uint32_t rgb) {
    const auto channel = [rgb](unsigned shift) {
        return static_cast<std::uint16_t>(((rgb >> shift) & 0xFFU) * 0x101U);
    };
    const Reply<xcb_alloc_color_reply_t> r(xcb_alloc_color_reply(
        c, xcb_alloc_color(c, map, channel(16), channel(8), channel(0)), nullptr));
    return r ? r->pixel : 0;
}

// Paints the root one colour, shows a window of another, and puts the pointer on the root.
void paintScreen(const std::string& display) {
    int screenNumber = 0;
    XcbConnection c(xcb_connect(display.c_str(), &screenNumber));
    ASSERT_EQ(xcb_connection_has_error(c.get()), 0);
    std::string problem;
    const std::optional<RootScreen> s = findRootScreen(c.get(), screenNumber, problem);
    ASSERT_TRUE(s) << problem;
    const std::uint32_t rootPixel = pixelOf(c.get(), s->colormap, kRootColour);
    xcb_change_window_attributes(c.get(), s->root, XCB_CW_BACK_PIXEL, &rootPixel);
    xcb_clear_area(c.get(), 0, s->root, 0, 0, 0, 0);
    const xcb_window_t w = xcb_generate_id(c.get());
    const std::uint32_t values[2] = {pixelOf(c.get(), s->colormap, kWindowColour), 1};
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, w, s->root, kWinX, kWinY, kWinSize, kWinSize,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c.get(), w);
    xcb_warp_pointer(c.get(), XCB_NONE, s->root, 0, 0, 0, 0, 45, 25);
    // A round trip: the server has drawn all of it before anyone else asks.
    Reply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    // The window lives as long as its client: keep the connection for the test's life.
    static std::vector<XcbConnection> painters;
    painters.push_back(std::move(c));
}

void expectColour(const platform::PictureData& p, int x, int y, std::uint32_t rgb, int tolerance,
                  const std::string& what) {
    const std::uint32_t got = p.row(y)[x];
    for (unsigned shift = 0; shift < 24; shift += 8) {
        const int g = static_cast<int>((got >> shift) & 0xFFU);
        const int w = static_cast<int>((rgb >> shift) & 0xFFU);
        EXPECT_LE(std::abs(g - w), tolerance)
            << what << ": got " << std::hex << (got & 0xFFFFFFU) << " for " << rgb;
    }
}

void expectScreen(const platform::PictureData& p, int tolerance, const std::string& what) {
    ASSERT_EQ(p.width(), kWidth) << what;
    ASSERT_EQ(p.height(), kHeight) << what;
    expectColour(p, kWinX + 10, kWinY + 10, kWindowColour, tolerance, what + ", window");
    expectColour(p, kWidth - 2, kHeight - 2, kRootColour, tolerance, what + ", root");
    // The pointer is drawn in around (45, 25).
    int differing = 0;
    for (int y = 17; y < 34; ++y) {
        for (int x = 37; x < 54 && x < kWidth; ++x) {
            differing += (p.row(y)[x] & 0xFFFFFFU) != (p.row(kHeight - 2)[kWidth - 2] & 0xFFFFFFU);
        }
    }
    EXPECT_GT(differing, 0) << what << ": no pointer";
}

struct DepthCase {
    int depth;
    int tolerance;  // per 8-bit channel
    bool directColour = false;
};

class ScreenDepths : public ::testing::TestWithParam<DepthCase> {};

// Every way pixels travel gives the screen's colours, each channel scaled to 8 bits.
TEST_P(ScreenDepths, snapshotsShowTheScreensColours) {
    const DepthCase d = GetParam();
    const std::string geometry =
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x" + std::to_string(d.depth);
    std::vector<std::string> args = {"-screen", "0", geometry, "-listen", "tcp"};
    if (d.directColour) {
        args.insert(args.end(), {"-cc", "5"});
    }
    XvfbServer server(args);
    ASSERT_GE(server.display(), 0) << "Xvfb did not start";
    paintScreen(server.name());

    struct Way {
        std::string display;
        bool allowFd;
        SharedMemory expected;
    };
    const Way ways[] = {
        {server.name(), true, SharedMemory::FdPassing},
        {server.name(), false, SharedMemory::SysV},
        {"127.0.0.1:" + std::to_string(server.display()), true, SharedMemory::None},
    };
    for (const Way& way : ways) {
        std::string error;
        XcbConnection conn = connectToDisplay(way.display.c_str(), error);
        ASSERT_TRUE(conn) << error;
        xcb_connection_t* raw = conn.get();
        XcbScreen screen(std::move(conn), 0, {.drawPointer = true, .allowFdPassing = way.allowFd});
        const std::string what = "depth " + std::to_string(d.depth) +
                                 (d.directColour ? " DirectColor" : "") + " via " + way.display +
                                 (way.allowFd ? "" : " (SysV only)");
        expectScreen(screen.snapshot(), d.tolerance, what);
        EXPECT_EQ(screen.sharedMemory(), way.expected) << what;
        // Later snapshots try no attach again: a fixed, small number of requests each.
        const unsigned before = xcb_get_input_focus(raw).sequence;
        for (int i = 0; i < 3; ++i) {
            expectScreen(screen.snapshot(), d.tolerance, what + ", later");
        }
        const unsigned after = xcb_get_input_focus(raw).sequence;
        const unsigned perSnapshot = d.directColour ? 4U : 3U;  // + the colour map
        EXPECT_LE(after - before, 1U + 3U * perSnapshot)
            << what << ": geometry, image and pointer only";
        EXPECT_EQ(screen.sharedMemory(), way.expected) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ScreenDepths,
                         ::testing::Values(DepthCase{15, 8}, DepthCase{16, 8}, DepthCase{24, 0},
                                           DepthCase{30, 1}, DepthCase{16, 8, true},
                                           DepthCase{24, 0, true}),
                         [](const auto& p) {
                             return "depth" + std::to_string(p.param.depth) +
                                    (p.param.directColour ? "direct" : "");
                         });

// Run in an IPC namespace of its own (see CMakeLists), against a server in another one
// where a program holds segments under the same ids ours get: the server accepts our ids,
// but no snapshot is written into that program's memory, and the frames are right.
TEST(ForeignIpcNamespace, otherProgramsSegmentsStayUntouched) {
    const std::string holder = QUENLO_SHM_HOLDER;
    XvfbServer server({"-screen", "0", "61x41x24"}, {holder, "24", "65536", "--"});
    ASSERT_GE(server.display(), 0) << "Xvfb did not start";
    paintScreen(server.name());

    // The hazard is real here: the server attaches a segment of ours by id and says yes.
    {
        std::string error;
        XcbConnection c = connectToDisplay(server.name().c_str(), error);
        ASSERT_TRUE(c) << error;
        const int shmid = shmget(IPC_PRIVATE, 65536, IPC_CREAT | 0600);
        ASSERT_GE(shmid, 0);
        const xcb_shm_seg_t seg = xcb_generate_id(c.get());
        const Reply<xcb_generic_error_t> err(xcb_request_check(
            c.get(), xcb_shm_attach_checked(c.get(), seg, static_cast<std::uint32_t>(shmid), 1)));
        shmctl(shmid, IPC_RMID, nullptr);
        ASSERT_FALSE(err) << "the server did not accept our id: no foreign segment under it";
    }
    for (const bool allowFd : {false, true}) {
        std::string error;
        XcbConnection conn = connectToDisplay(server.name().c_str(), error);
        ASSERT_TRUE(conn) << error;
        XcbScreen screen(std::move(conn), 0, {.drawPointer = true, .allowFdPassing = allowFd});
        for (int i = 0; i < 3; ++i) {
            expectScreen(screen.snapshot(), 0, allowFd ? "fd passing" : "SysV only");
        }
        EXPECT_EQ(screen.sharedMemory(), allowFd ? SharedMemory::FdPassing : SharedMemory::None);
    }
    EXPECT_EQ(server.stop(), "untouched\n");
}

// The pointer is drawn into a snapshot of screen 1 only while it is on screen 1: on screen 0
// its cursor image and position belong to that screen's picture, not to this one.
TEST(PointerOnAnotherScreen, isNotDrawn) {
    XvfbServer server({"-screen", "0", "64x48x24", "-screen", "1", "64x48x24", "-br"});
    ASSERT_GE(server.display(), 0) << "Xvfb did not start";
    std::string error;
    XcbConnection mover = connectToDisplay(server.name(0).c_str(), error);
    ASSERT_TRUE(mover) << error;
    std::vector<xcb_window_t> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(mover.get())); it.rem > 0;
         xcb_screen_next(&it)) {
        roots.push_back(it.data->root);
    }
    ASSERT_EQ(roots.size(), 2U);
    XcbConnection conn = connectToDisplay(server.name(1).c_str(), error);
    ASSERT_TRUE(conn) << error;
    XcbScreen screen(std::move(conn), 1);
    // Pixels around (20, 20) that are not the black root: the pointer drawn there.
    const auto drawnAround = [&](int onScreen) {
        xcb_warp_pointer(mover.get(), XCB_NONE, roots[static_cast<std::size_t>(onScreen)], 0, 0, 0,
                         0, 20, 20);
        const Reply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(mover.get(), xcb_get_input_focus(mover.get()), nullptr));
        const platform::PictureData picture = screen.snapshot();
        int drawn = 0;
        for (int y = 10; y < 30; ++y) {
            for (int x = 10; x < 30; ++x) {
                drawn += (picture.row(y)[x] & 0xFFFFFFU) != 0 ? 1 : 0;
            }
        }
        return drawn;
    };
    EXPECT_GT(drawnAround(1), 0) << "the pointer on the recorded screen is drawn";
    EXPECT_EQ(drawnAround(0), 0) << "the pointer on screen 0 is drawn into screen 1";
    EXPECT_GT(drawnAround(1), 0) << "the pointer back on the recorded screen is drawn again";
}

}  // namespace
}  // namespace quenlo::x11
