// Saving: all or nothing, never a partial file, the usual permissions, links followed where
// the kernel would follow them, names of any legal length.
#include "platform/gif/save_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/gif/encoder.h"
#include "tests/gif/syscall_faults.h"
#include "tests/gif/test_support.h"

namespace quenlo::gif {
namespace {

using test::TempDir;

platform::SaveResult writeText(const std::string& path, const std::string& text) {
    return saveAtomically(path, [&](FileSink& sink) -> platform::SaveResult {
        sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return sink.status();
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
    EncoderOptions options;
    options.cacheDir = cache.file("quenlo");
    auto bad = makeEncoder(options);
    auto fine = makeEncoder(options);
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
    std::thread t1([&] { badResult = bad->saveToFile(old + "/below-a-file.gif"); });
    std::thread t2([&] { goodResult = fine->saveToFile(dir.file("new.gif")); });
    t1.join();
    t2.join();
    EXPECT_FALSE(badResult.ok);
    EXPECT_EQ(badResult.error, ENOTDIR);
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

// In a sticky world-writable folder (like /tmp) a link that neither we nor the folder's
// owner made is not followed, as the kernel's protected_symlinks would not let us: saving
// there must neither overwrite the link's target nor create the file it names.
TEST(Save, LinksPlantedByAnotherUserInASharedFolderAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make links and folders owned by another user";
    }
    constexpr uid_t kOther = 65534;
    TempDir home;
    const std::string victim = home.file("victim.txt");
    const std::string fresh = home.file("fresh.txt");
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool dangling;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky shared folder", 01777, 0, kOther, false, false},
        {"the same, dangling", 01777, 0, kOther, true, false},
        {"our own link there", 01777, 0, 0, false, true},
        {"the folder owner's link", 01777, kOther, kOther, false, true},
        {"another user's link, folder not sticky", 0777, 0, kOther, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "secret";
        ::chmod(victim.c_str(), 0600);
        ::unlink(fresh.c_str());
        TempDir shared;
        ASSERT_EQ(::chown(shared.path().c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.path().c_str(), c.folderMode), 0);
        const std::string link = shared.file("rec.gif");
        ASSERT_EQ(::symlink((c.dangling ? fresh : victim).c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);

        const platform::SaveResult r = writeText(link, "GIF");
        if (c.followed) {
            EXPECT_TRUE(r.ok) << r.reason;
            EXPECT_EQ(test::readAll(victim), "GIF");
            EXPECT_EQ(modeOf(victim), 0600U);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.failed, platform::SaveResult::Failed::PlantedLink);
            EXPECT_EQ(r.error, EACCES);
            EXPECT_NE(r.reason.find(link), std::string::npos) << r.reason;
            EXPECT_EQ(test::readAll(victim), "secret");
            EXPECT_FALSE(std::filesystem::exists(fresh));
            EXPECT_EQ(home.entries(), 1U);
        }
        EXPECT_EQ(shared.entries(), 1U);  // the link, and no temporary beside it
    }
}

// Returns "" when names of 255 bytes (the longest legal one) save, new and replacing, with
// the mode kept and nothing left beside them.
std::string longNamesSave(const std::string& dir) {
    const std::string path = dir + "/" + std::string(251, 'n') + ".gif";
    if (const auto r = writeText(path, "first"); !r.ok) {
        return "new: " + r.reason;
    }
    ::chmod(path.c_str(), 0640);
    if (const auto r = writeText(path, "second"); !r.ok || r.modeNote) {
        return "replacing: " + r.reason;
    }
    if (test::readAll(path) != "second" || modeOf(path) != 0640) {
        return "replacing did not keep the contents or the mode";
    }
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) {
        ++n;
    }
    return n == 1 ? "" : "something was left beside the file";
}

[[noreturn]] void exitWith(const std::string& problem) {
    std::fputs(problem.c_str(), stderr);
    std::_Exit(problem.empty() ? 0 : 1);
}

TEST(Save, NamesOfEveryLegalLengthSaveWithAndWithoutUnnamedFiles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EQ(longNamesSave(dir.path()), "");
    // A file system without O_TMPFILE (many FUSE and network ones): a short temporary name.
    TempDir other;
    EXPECT_EXIT(
        {
            if (!test::failSyscall(SYS_openat, EOPNOTSUPP, 2, O_TMPFILE & ~O_DIRECTORY)) {
                exitWith("no seccomp");
            }
            exitWith(longNamesSave(other.path()));
        },
        ::testing::ExitedWithCode(0), "");
}

// A file system that refuses chmod (some FUSE mounts): the data is safe, so the save
// succeeds, the file stays private rather than more open than the old one, and says so.
TEST(Save, ReplacingWhereChmodIsRefusedStillSavesAndSaysWhichModeTheFileGot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir.file("kept.gif");
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0644);
    EXPECT_EXIT(
        {
            ::umask(022);
            if (!test::failSyscall(SYS_fchmod, EPERM)) {
                exitWith("no seccomp");
            }
            const platform::SaveResult r = writeText(path, "new");
            if (!r.ok || !r.modeNote) {
                exitWith("not saved, or no note: " + r.reason);
            }
            const auto& note = *r.modeNote;
            if (note.mode != 0600 || note.wanted != 0644 || note.error != EPERM ||
                !note.ownerKept || test::readAll(path) != "new" || modeOf(path) != 0600) {
                exitWith("wrong note or file");
            }
            // Already private like its predecessor: nothing to say.
            const platform::SaveResult again = writeText(path, "again");
            exitWith(again.ok && !again.modeNote ? "" : "a note about a mode that was kept");
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.entries(), 1U);
}

}  // namespace
}  // namespace quenlo::gif
