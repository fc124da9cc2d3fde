// Saving: all or nothing, never a partial file, the usual permissions, links followed unless
// another user may have placed them, names of any legal length.
#include "platform/files/save_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "platform/gif/encoder.h"
#include "tests/gif/syscall_faults.h"
#include "tests/gif/test_support.h"

namespace quenlo::gif {
namespace {

using files::FileSink;
using files::saveAtomically;
using test::TempDir;

platform::SaveResult writeText(const std::string& path, const std::string& text) {
    return saveAtomically(
        path, platform::Existing::Replace, [&](FileSink& sink) -> platform::SaveResult {
            sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            return sink.status();
        });
}

// Ends a death test's child: status 0 when `problem` is empty, else 1 with the problem on
// stderr; the child's own folders (`made`) are removed first.
[[noreturn]] void exitWith(const std::string& problem, std::initializer_list<const TempDir*> made) {
    for (const TempDir* dir : made) {
        dir->remove();
    }
    std::fputs(problem.c_str(), stderr);
    std::_Exit(problem.empty() ? 0 : 1);
}

// What is wrong when a save past the file size limit replaces `path` in `dir` ("" if nothing):
// the save must fail as it should and leave the old file alone, with nothing beside it.
std::string saveBeyondSizeLimit(const TempDir& dir, const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const platform::SaveResult r = writeText(path, std::string(300000, 'g'));
    if (r.ok || r.error != EFBIG || r.reason.empty()) {
        return "not refused with EFBIG: " + r.reason;
    }
    if (test::readAll(path) != "old") {
        return "the old file changed";
    }
    return dir.entries() == 1 ? "" : "something was left beside the file";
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
    // A file size limit stands in for a full disk: write() fails the same way mid-file. The
    // child that saves looks at what is left.
    EXPECT_EXIT(exitWith(saveBeyondSizeLimit(dir, path), {&dir}), ::testing::ExitedWithCode(0), "");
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

// A POSIX ACL on `path` that gives `uid` the permissions `perm` (rwx bits), as setfacl -m
// u:UID:PERM would write it.
bool grantAcl(const std::string& path, uid_t uid, std::uint16_t perm) {
    struct Entry {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    };
    const Entry entries[] = {{0x01, 7, 0xFFFFFFFFU},
                             {0x02, perm, uid},
                             {0x04, 5, 0xFFFFFFFFU},
                             {0x10, 7, 0xFFFFFFFFU},
                             {0x20, 5, 0xFFFFFFFFU}};
    std::string value(4 + sizeof entries, '\0');
    const std::uint32_t version = 2;
    std::memcpy(value.data(), &version, 4);
    std::memcpy(value.data() + 4, entries, sizeof entries);
    return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// A link that is not ours, in a folder that a user other than us and root may write, is not
// followed, whether the folder is sticky or not and whoever owns it: saving there must neither
// overwrite the link's target nor create the file it names. Our own links, and links in
// folders nobody else may write, are followed.
TEST(Save, LinksThatAnotherUserMayHavePlacedAreRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make links and folders owned by another user";
    }
    constexpr uid_t kOther = 65534;
    constexpr gid_t kShared = 65534;  // nogroup: not a group of root's own
    TempDir home;
    const std::string victim = home.file("victim.txt");
    const std::string fresh = home.file("fresh.txt");
    // A folder link: `shared/dir -> home`, saved to as `shared/dir/victim.txt`; with `inner`
    // the link sits one folder further down, `shared/sub/dir`, and `sub` is the folder below.
    enum class Link { File, Folder, Inner, Relative };
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
        Link link = Link::File;
        bool dangling = false;
        gid_t folderGroup = 0;
        std::uint16_t aclForOther = 0;  // rwx bits a named-user ACL entry gives kOther
    };
    const Case cases[] = {
        {"another user's link in a sticky shared folder", 01777, 0, kOther, false},
        {"the same, dangling", 01777, 0, kOther, false, Link::File, true},
        {"the folder owner's link in a sticky folder they own", 01777, kOther, kOther, false},
        {"another user's link, folder not sticky", 0777, 0, kOther, false},
        {"another user's link in a folder of theirs nobody else may write", 0755, kOther, kOther,
         false},
        {"another user's link, folder writable by a shared group", 0775, 0, kOther, false,
         Link::File, false, kShared},
        {"another user's link, folder open to them by an ACL", 0755, 0, kOther, false, Link::File,
         false, 0, 7},
        {"another user's folder link", 01777, 0, kOther, false, Link::Folder},
        {"the same, deeper down", 01777, 0, kOther, false, Link::Inner},
        {"the same, to a relative target", 01777, 0, kOther, false, Link::Relative},
        {"another user's folder link, not sticky", 0777, kOther, kOther, false, Link::Folder},
        {"our own link in a sticky folder", 01777, 0, 0, true},
        {"our own folder link in a folder anyone may write", 0777, kOther, 0, true, Link::Folder},
        {"another user's link in our folder, writable by our own group", 0775, 0, kOther, true},
        {"another user's link, an ACL that only lets them read", 0755, 0, kOther, true, Link::File,
         false, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim) << "secret";
        ::chmod(victim.c_str(), 0600);
        ::unlink(fresh.c_str());
        TempDir shared;
        std::string folder = shared.path();
        if (c.link == Link::Inner) {
            folder = shared.file("sub");
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        if (c.aclForOther != 0 && !grantAcl(folder, kOther, c.aclForOther)) {
            continue;  // a file system without ACLs: nothing to refuse
        }
        std::string link = folder + "/rec.gif";
        std::string target = c.dangling ? fresh : victim;
        std::string save = link;
        if (c.link != Link::File) {
            link = folder + "/dir";
            target = home.path();
            if (c.link == Link::Relative) {
                // From the shared folder up to the common parent, then down to home.
                target = "../" + std::filesystem::path(home.path()).filename().string();
            }
            save = link + "/victim.txt";
        }
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);

        const platform::SaveResult r = writeText(save, "GIF");
        if (c.followed) {
            EXPECT_TRUE(r.ok) << r.reason;
            EXPECT_EQ(test::readAll(victim), "GIF");
            EXPECT_EQ(modeOf(victim), 0600U);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.failed, c.link == Link::File
                                    ? platform::SaveResult::Failed::PlantedLink
                                    : platform::SaveResult::Failed::PlantedFolderLink);
            EXPECT_EQ(r.error, EACCES);
            EXPECT_NE(r.reason.find(link), std::string::npos) << r.reason;
            EXPECT_EQ(test::readAll(victim), "secret");
            EXPECT_FALSE(std::filesystem::exists(fresh));
            EXPECT_EQ(home.entries(), 1U);
        }
        EXPECT_EQ(shared.entries(), 1U);  // the link, and no temporary beside it
    }
}

// Another user saving: links that root made in root's folders (/var/run -> /run and the
// like) and the user's own links in the user's own folders are followed; root's link in a
// folder anyone may write is not.
TEST(Save, ForAnotherUserRootsLinksInRootsFoldersAndTheirOwnAreFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to become another user";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uid_t kOther = 65534;
    TempDir dir;  // root's, 0700: opened to the other user below
    ::chmod(dir.path().c_str(), 0755);
    const std::string theirs = dir.file("theirs");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 01777), 0);
    ::chmod(open.c_str(), 01777);
    ASSERT_EQ(::symlink("theirs", dir.file("run").c_str()), 0);  // root's, in root's folder
    ASSERT_EQ(::symlink((theirs + "/a.gif").c_str(), (open + "/a.gif").c_str()), 0);
    EXPECT_EXIT(
        {
            if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) {
                exitWith("cannot become the other user", {});
            }
            if (::symlink("a.gif", (theirs + "/own.gif").c_str()) != 0) {
                exitWith("cannot make a link", {});
            }
            const platform::SaveResult viaRoot = writeText(dir.file("run/a.gif"), "one");
            const platform::SaveResult own = writeText(theirs + "/own.gif", "two");
            const platform::SaveResult shared = writeText(open + "/a.gif", "three");
            if (!viaRoot.ok || !own.ok) {
                exitWith("not followed: " + viaRoot.reason + own.reason, {});
            }
            if (shared.ok || shared.failed != platform::SaveResult::Failed::PlantedLink) {
                exitWith("root's link in a shared folder was followed", {});
            }
            exitWith(test::readAll(theirs + "/a.gif") == "two" ? "" : "wrong contents", {});
        },
        ::testing::ExitedWithCode(0), "");
}

// A FIFO, a socket or a device at the target, or a link to one, is refused and left as it
// was: a GIF must neither replace it nor be written into it.
TEST(Save, TargetsThatAreNoRegularFileAreRefusedAndLeftAsTheyWere) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.gif").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = dir.file("sock.gif");
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Root gets a null device of its own: a faulty save must not get to replace /dev/null.
    std::string device = "/dev/null";
    if (::geteuid() == 0) {
        device = dir.file("null");
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }
    ASSERT_EQ(::symlink(device.c_str(), dir.file("null.gif").c_str()), 0);
    ASSERT_EQ(::symlink("fifo.gif", dir.file("to-fifo.gif").c_str()), 0);
    struct Case {
        std::string path;
        std::string node;  // what must stay as it is
        unsigned type;
    };
    const Case cases[] = {{dir.file("fifo.gif"), dir.file("fifo.gif"), S_IFIFO},
                          {sockPath, sockPath, S_IFSOCK},
                          {dir.file("null.gif"), device, S_IFCHR},
                          {dir.file("to-fifo.gif"), dir.file("fifo.gif"), S_IFIFO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::SaveResult r = writeText(c.path, "GIF");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failed, platform::SaveResult::Failed::NotRegularFile);
        EXPECT_EQ(r.fileType, c.type);
        struct stat st {};
        ASSERT_EQ(::stat(c.node.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
    ::close(sock);
    EXPECT_EQ(dir.entries(), ::geteuid() == 0 ? 5U : 4U);  // nothing beside them
}

// What a save killed half-way leaves (a temporary name, where the file system has no
// O_TMPFILE) goes at the next save into that folder; nothing else does.
TEST(Save, LeftoversOfKilledSavesGoAtTheNextSaveIntoTheFolderAndNothingElse) {
    TempDir dir;
    const auto make = [&](const std::string& name, int ageSeconds) {
        std::string path = dir.file(name);
        std::ofstream(path) << "half a GIF";
        const timespec times[2] = {{std::time(nullptr) - ageSeconds, 0},
                                   {std::time(nullptr) - ageSeconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return path;
    };
    constexpr int kHour = 3600;
    const std::string stale = make(".quenlo-0123abcd.tmp", kHour);
    const std::string fresh = make(".quenlo-0123abce.tmp", 5);
    const std::string locked = make(".quenlo-0123abcf.tmp", kHour);
    const std::string linked = make(".quenlo-0123abd0.tmp", kHour);
    ASSERT_EQ(::link(linked.c_str(), dir.file("kept-link").c_str()), 0);
    const std::string upper = make(".quenlo-0123ABCD.tmp", kHour);
    const std::string longer = make(".quenlo-0123abcd0.tmp", kHour);
    const std::string other = make(".other-0123abcd.tmp", kHour);
    ASSERT_EQ(::mkdir(dir.file(".quenlo-0123abd1.tmp").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(stale.c_str(), dir.file(".quenlo-0123abd2.tmp").c_str()), 0);
    const int held = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);  // a save still running
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::size_t kept = 10;
    if (::geteuid() == 0) {
        const std::string theirs = make(".quenlo-0123abd3.tmp", kHour);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ++kept;
    }

    EXPECT_TRUE(writeText(dir.file("new.gif"), "GIF").ok);
    ::close(held);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_EQ(dir.entries(), kept) << "only the stale leftover goes";
    EXPECT_EQ(test::readAll(dir.file("new.gif")), "GIF");
}

}  // namespace

// A dying disk: the folder cannot be synced once the file has its name. Calls from the saving
// code land here first.
std::atomic<int> folderSyncError{0};

}  // namespace quenlo::gif

extern "C" int fsync(int fd) {
    struct stat st {};
    if (const int error = quenlo::gif::folderSyncError.load();
        error != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace quenlo::gif {
namespace {

TEST(Save, AFolderThatCannotBeSyncedSavesTheFileAndSaysSo) {
    TempDir dir;
    folderSyncError = EIO;
    const platform::SaveResult r = writeText(dir.file("a.gif"), "GIF");
    folderSyncError = 0;
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.folderSyncError, EIO);
    EXPECT_EQ(test::readAll(dir.file("a.gif")), "GIF");
    EXPECT_EQ(writeText(dir.file("a.gif"), "again").folderSyncError, 0);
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

TEST(Save, NamesOfEveryLegalLengthSaveWithAndWithoutUnnamedFiles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EQ(longNamesSave(dir.path()), "");
    // A file system without O_TMPFILE (many FUSE and network ones): a short temporary name.
    TempDir other;
    EXPECT_EXIT(
        {
            if (!test::failSyscall(SYS_openat, EOPNOTSUPP, 2, O_TMPFILE & ~O_DIRECTORY)) {
                exitWith("no seccomp", {&dir, &other});
            }
            exitWith(longNamesSave(other.path()), {&dir, &other});
        },
        ::testing::ExitedWithCode(0), "");
}

// What is wrong ("" if nothing) with saves into `dir` over a file that is there before, or
// that comes while the contents are written: kept, the save fails with EEXIST and the file
// stays byte for byte with nothing beside it; replaced, it gets the new contents.
std::string existingFilesKeptOrReplaced(const TempDir& dir) {
    using platform::Existing;
    struct Case {
        const char* name;
        bool before;  // else it comes during the save
        Existing existing;
    };
    const std::string old("old\0\xff", 5);
    for (const Case& c :
         {Case{"kept.gif", true, Existing::Keep}, Case{"came-kept.gif", false, Existing::Keep},
          Case{"replaced.gif", true, Existing::Replace},
          Case{"came-replaced.gif", false, Existing::Replace}}) {
        const std::string path = dir.file(c.name);
        const auto drop = [&] { std::ofstream(path, std::ios::binary) << old; };
        if (c.before) {
            drop();
        }
        const platform::SaveResult r =
            saveAtomically(path, c.existing, [&](FileSink& sink) -> platform::SaveResult {
                if (!c.before) {
                    drop();
                }
                sink.write(reinterpret_cast<const std::uint8_t*>("new"), 3);
                return sink.status();
            });
        const std::string now = test::readAll(path);
        if (c.existing == Existing::Keep &&
            (r.ok || r.error != EEXIST || r.failed != platform::SaveResult::Failed::AlreadyThere ||
             now != old)) {
            return std::string(c.name) + ": not kept (" + r.reason + ")";
        }
        if (c.existing == Existing::Replace && (!r.ok || now != "new")) {
            return std::string(c.name) + ": not replaced (" + r.reason + ")";
        }
    }
    return dir.entries() == 4 ? "" : "something was left beside the files";
}

// Kept files stay, with unnamed files, with a short temporary name where O_TMPFILE is
// missing, and where renameat2 cannot refuse to replace either (then a hard link is made).
TEST(Save, AFileKeptIsNeverReplacedNotEvenOneThatComesDuringTheSave) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EQ(existingFilesKeptOrReplaced(dir), "");
    for (const bool renameRefused : {false, true}) {
        TempDir other;
        EXPECT_EXIT(
            {
                if (!test::failSyscall(SYS_openat, EOPNOTSUPP, 2, O_TMPFILE & ~O_DIRECTORY) ||
                    (renameRefused && !test::failSyscall(SYS_renameat2, EINVAL))) {
                    exitWith("no seccomp", {&dir, &other});
                }
                exitWith(existingFilesKeptOrReplaced(other), {&dir, &other});
            },
            ::testing::ExitedWithCode(0), "")
            << (renameRefused ? "without renameat2" : "without O_TMPFILE");
    }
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
                exitWith("no seccomp", {&dir});
            }
            const platform::SaveResult r = writeText(path, "new");
            if (!r.ok || !r.modeNote) {
                exitWith("not saved, or no note: " + r.reason, {&dir});
            }
            const auto& note = *r.modeNote;
            if (note.mode != 0600 || note.wanted != 0644 || note.error != EPERM ||
                !note.ownerKept || test::readAll(path) != "new" || modeOf(path) != 0600) {
                exitWith("wrong note or file", {&dir});
            }
            // Already private like its predecessor: nothing to say.
            const platform::SaveResult again = writeText(path, "again");
            if (!again.ok || again.modeNote) {
                exitWith("a note about a mode that was kept", {&dir});
            }
            exitWith(dir.entries() == 1 ? "" : "something was left beside the file", {&dir});
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenlo::gif
