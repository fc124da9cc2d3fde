// Saving: all or nothing, never a partial file, the usual permissions, links followed.
#include "platform/gif/save_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "platform/gif/encoder.h"
#include "tests/gif/test_support.h"

namespace quenlo::gif {
namespace {

using test::TempDir;

platform::SaveResult writeText(const std::string& path, const std::string& text) {
    return saveAtomically(path, [&](FileSink& sink) -> platform::SaveResult {
        return {sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0, {}};
    });
}

// Exits 0 when a save past the file size limit fails as it should.
[[noreturn]] void saveBeyondSizeLimit(const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const platform::SaveResult r = writeText(path, std::string(300000, 'g'));
    std::_Exit(!r.ok && r.error == EFBIG && !r.reason.empty() ? 0 : 1);
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(Save, BadPathsFailWithTheirOwnReasonAndLeaveNothing) {
    TempDir dir;
    std::ofstream(dir.file("plain")) << "old";
    ::mkdir(dir.file("folder").c_str(), 0755);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {{"", ENOENT},
                          {dir.file("missing/a.gif"), ENOENT},
                          {dir.file("plain/a.gif"), ENOTDIR},
                          {dir.file("folder"), EISDIR}};
    for (const Case& c : cases) {
        const platform::SaveResult r = writeText(c.path, "new");
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.error, c.error) << c.path << ": " << r.reason;
        EXPECT_FALSE(r.reason.empty());
    }
    EXPECT_EQ(dir.entries(), 2U);
    EXPECT_EQ(test::readAll(dir.file("plain")), "old");
}

TEST(Save, FailingSaveKeepsTheOldFileWhileAnotherSaveSucceeds) {
    TempDir dir;
    TempDir cache;
    std::ofstream(cache.file("plain")) << "x";
    EncoderOptions broken;  // spool impossible and almost no RAM allowed
    broken.cacheDir = cache.file("plain/quenlo");
    broken.memoryBudgetBytes = 0;
    broken.memoryCapBytes = 4000;
    EncoderOptions good;
    good.cacheDir = cache.file("quenlo");
    auto bad = makeEncoder(broken);
    auto fine = makeEncoder(good);
    for (auto* e : {bad.get(), fine.get()}) {
        e->initialise(64, 48, "t");
        for (int i = 0; i < 5; ++i) {
            e->addFrame(50, test::noise(64, 48, static_cast<unsigned>(i)));
        }
    }
    const std::string old = dir.file("old.gif");
    std::ofstream(old) << "old";
    platform::SaveResult badResult;
    platform::SaveResult goodResult;
    std::thread t1([&] { badResult = bad->saveToFile(old); });
    std::thread t2([&] { goodResult = fine->saveToFile(dir.file("new.gif")); });
    t1.join();
    t2.join();
    EXPECT_FALSE(badResult.ok);
    EXPECT_NE(badResult.error, 0);
    EXPECT_FALSE(badResult.reason.empty());
    EXPECT_EQ(test::readAll(old), "old");
    EXPECT_TRUE(goodResult.ok) << goodResult.reason;
    EXPECT_EQ(test::decodeGif(dir.file("new.gif")).frames.size(), 5U);
    EXPECT_EQ(dir.entries(), 2U);

    if (::geteuid() != 0) {  // permission bits do not stop root
        ::chmod(dir.path().c_str(), 0500);
        const platform::SaveResult r = fine->saveToFile(old);
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, EACCES) << r.reason;
        EXPECT_EQ(test::readAll(old), "old");
    }
}

TEST(Save, DiskFullLeavesTheOldFileAndNoTemporary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir.file("full.gif");
    std::ofstream(path) << "old";
    // A file size limit stands in for a full disk: write() fails the same way mid-file.
    EXPECT_EXIT(saveBeyondSizeLimit(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::readAll(path), "old");
    EXPECT_EQ(dir.entries(), 1U);
}

TEST(Save, NewFilesFollowTheUmaskReplacedOnesKeepTheirMode) {
    TempDir dir;
    const mode_t previous = ::umask(022);
    EXPECT_TRUE(writeText(dir.file("new.gif"), "a").ok);
    EXPECT_EQ(modeOf(dir.file("new.gif")), 0644U);
    std::ofstream(dir.file("kept.gif")) << "old";
    ::chmod(dir.file("kept.gif").c_str(), 0600);
    EXPECT_TRUE(writeText(dir.file("kept.gif"), "b").ok);
    EXPECT_EQ(modeOf(dir.file("kept.gif")), 0600U);
    EXPECT_EQ(test::readAll(dir.file("kept.gif")), "b");
    ::umask(previous);
}

TEST(Save, SymbolicLinksAreFollowed) {
    TempDir dir;
    ::mkdir(dir.file("real").c_str(), 0755);
    std::ofstream(dir.file("real/target.gif")) << "old";
    ASSERT_EQ(::symlink("real/target.gif", dir.file("link.gif").c_str()), 0);
    ASSERT_EQ(::symlink("real/fresh.gif", dir.file("dangling.gif").c_str()), 0);
    EXPECT_TRUE(writeText(dir.file("link.gif"), "new").ok);
    EXPECT_TRUE(writeText(dir.file("dangling.gif"), "fresh").ok);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("link.gif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test::readAll(dir.file("real/target.gif")), "new");
    EXPECT_EQ(test::readAll(dir.file("real/fresh.gif")), "fresh");
    EXPECT_EQ(dir.entries(), 3U);
}

}  // namespace
}  // namespace quenlo::gif
