// Where a recording's frames are kept: a private spool in the first place that works, RAM
// up to a bound after that, and what a save writes and says once even that is used up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/gif/encoder.h"
#include "tests/gif/test_support.h"

namespace quenlo::gif {
namespace {

using test::TempDir;

constexpr int W = 64;
constexpr int H = 48;

// Sets an environment variable for one scope (or unsets it for nullopt).
class EnvVar {
  public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The descriptors of this process that name unlinked files.
std::set<std::string> unlinkedFiles() {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.find(" (deleted)") != std::string::npos) {
            found.insert(e.path().filename().string() + ":" + target);
        }
    }
    return found;
}

// The folder of this process's unlinked spool file, or "" when it has none. Unlinked files
// open before (one inherited from the shell, say) are not the spool.
std::string spoolFolder(const std::set<std::string>& before) {
    for (const std::string& f : unlinkedFiles()) {
        if (before.count(f) == 0) {
            const std::string target = f.substr(f.find(':') + 1);
            return target.substr(0, target.rfind('/'));
        }
    }
    return {};
}

TEST(FrameStore, SpoolsInTheFirstPrivatePlaceThatWorks) {
    const std::set<std::string> inherited = unlinkedFiles();
    TempDir root;
    std::ofstream(root.file("plain")) << "x";  // a file where a folder should be
    const std::string bad = root.file("plain/quenlo");
    ::mkdir(root.file("run").c_str(), 0700);
    ::mkdir(root.file("tmp").c_str(), 01777);
    const std::string tmpSpool = root.file("tmp/quenlo-" + std::to_string(::geteuid()));
    struct Case {
        const char* what;
        std::string cache, runtime, tmp;
        std::string expected;   // "" for RAM
        bool squatted = false;  // the temporary folder's spool folder made by another user
    };
    const std::vector<Case> cases = {
        {"cache", root.file("cache/quenlo"), root.file("run"), root.file("tmp"),
         root.file("cache/quenlo")},
        {"cache a file: runtime folder", bad, root.file("run"), root.file("tmp"),
         root.file("run/quenlo")},
        {"no runtime folder: temporary folder", bad, bad, root.file("tmp"), tmpSpool},
        {"nowhere: RAM", bad, bad, bad, ""},
        {"someone else's folder in tmp: RAM", bad, bad, root.file("tmp"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.squatted) {
            if (::geteuid() != 0) {
                continue;  // only root can make a folder owned by another user
            }
            ::mkdir(tmpSpool.c_str(), 0777);
            ASSERT_EQ(::chown(tmpSpool.c_str(), 65534, 65534), 0);
        }
        const EnvVar runtime("XDG_RUNTIME_DIR", c.runtime);
        const EnvVar tmp("TMPDIR", c.tmp);
        EncoderOptions o;
        o.cacheDir = c.cache;
        o.memoryBudgetBytes = 0;  // every frame to the spool, where there is one
        auto e = makeEncoder(o);
        e->initialise(W, H, "t");
        constexpr int kFrames = 30;
        for (int i = 0; i < kFrames; ++i) {
            e->addFrame(50, test::noise(W, H, static_cast<unsigned>(i)));
        }
        const std::string out = root.file("out.gif");
        const platform::SaveResult r = e->saveToFile(out);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.loss.lost, 0U);
        EXPECT_EQ(test::decodeGif(out).frames.size(), static_cast<std::size_t>(kFrames));
        EXPECT_EQ(spoolFolder(inherited), c.expected);
        if (!c.expected.empty()) {
            struct stat st {};
            ASSERT_EQ(::stat(c.expected.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700U);
            EXPECT_TRUE(std::filesystem::is_empty(c.expected));  // the spool has no name
        }
    }
}

// With no spool anywhere and RAM at its bound, the recording's later frames are lost: the
// handler hears of it once per recording, and a save writes every frame kept and says what
// is missing instead of failing.
TEST(FrameStore, RamBoundLosesLaterFramesTellsOnceAndSavesTheKeptOnes) {
    TempDir root;
    std::ofstream(root.file("plain")) << "x";
    const std::string bad = root.file("plain/quenlo");
    const EnvVar runtime("XDG_RUNTIME_DIR", bad);
    const EnvVar tmp("TMPDIR", bad);
    EncoderOptions o;
    o.cacheDir = bad;
    o.memoryBudgetBytes = 0;
    o.memoryCapBytes = 10000;  // two or three frames of noise
    auto e = makeEncoder(o);
    e->initialise(W, H, "t");
    std::mutex m;
    std::vector<platform::FrameLoss> heard;
    e->setLossHandler([&](const platform::FrameLoss& loss) {
        const std::lock_guard lock(m);
        heard.push_back(loss);
    });

    for (int recording = 0; recording < 2; ++recording) {
        SCOPED_TRACE(recording);
        e->clearFrames();
        for (int i = 0; i < 8; ++i) {
            e->addFrame(50, test::noise(W, H, static_cast<unsigned>(i)));
        }
        const std::string out = root.file("kept.gif");
        const platform::SaveResult r = e->saveToFile(out);
        ASSERT_TRUE(r.ok) << r.reason;
        const test::Decoded d = test::decodeGif(out);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_GE(d.frames.size(), 1U);
        EXPECT_EQ(d.frames.size() + r.loss.lost, 8U);
        EXPECT_GE(r.loss.lost, 4U);
        EXPECT_EQ(r.loss.cacheDir, bad);
        EXPECT_EQ(r.loss.cacheError, ENOTDIR);
        EXPECT_EQ(r.loss.memoryBound, 10000U);
        for (std::size_t i = 0; i < d.frames.size(); ++i) {  // the kept ones are the first
            EXPECT_GT(test::psnr(d.frames[i].canvas, test::noise(W, H, static_cast<unsigned>(i))),
                      14.0);
        }
        const std::lock_guard lock(m);
        ASSERT_EQ(heard.size(), static_cast<std::size_t>(recording + 1));
        EXPECT_EQ(heard.back().cacheDir, bad);
    }
    e->setLossHandler({});
}

}  // namespace
}  // namespace quenlo::gif
