/*
 * Checks, word for word, the Chinese sentences that tell a user how saving a recorded GIF went.
 * saveFailedMessage turns a path and a failed SaveResult into one text: the cause first, then
 * whether the frames are still there to be saved elsewhere. savedWithNotesMessage takes a
 * successful result, together with an optional CaptureEnd and Stutter, and tells what the
 * recording lacks or how the file differs from what was wanted. The results are built by hand, so
 * paths and errno values are plain input. Punctuation counts too: any change of wording has to be
 * made here as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/save_messages.h"

namespace quenlo::recording {
namespace {

// failure() gets no kind here, so the cause has to come from the path, the errno and the reason
// alone. Rows that share a cause, such as EACCES with EPERM or ENOSPC with EDQUOT, pin that
// several errno values lead to one wording.
TEST(SaveFailedMessage, NamesTheCauseInChineseAndSaysTheFramesAreKept) {
    struct Case {
        std::string path;
        int error;
        std::string reason;
        std::string cause;
    };
    // Where the errno has a wording of its own, the reason must not leak into the message: the EIO
    // row passes a whole English sentence and expects none of it back. With an empty path, ENOENT
    // must not win either, or the user would read that the folder does not exist.
    const std::vector<Case> cases = {
        {"/a.gif", EACCES, "Permission denied", "没有写入该位置的权限"},
        {"/a.gif", EPERM, "Operation not permitted", "没有写入该位置的权限"},
        {"/a.gif", ENOSPC, "No space left on device", "磁盘空间不足"},
        {"/a.gif", EDQUOT, "Disk quota exceeded", "磁盘空间不足"},
        {"/no/a.gif", ENOENT, "No such file or directory", "文件夹不存在"},
        {"/f/a.gif", ENOTDIR, "Not a directory", "文件夹不存在"},
        {"/tmp", EISDIR, "Is a directory", "该路径是一个文件夹"},
        {"/ro/a.gif", EROFS, "Read-only file system", "该位置只读"},
        {"/long.gif", ENAMETOOLONG, "File name too long", "文件名过长"},
        // An empty name is told as such, whatever errno the system chose for it.
        {"", ENOENT, "No such file or directory", "未指定文件名"},
        {"", 0, "", "未指定文件名"},
        // What a disk, a file system, a limit or a network share may answer a save with.
        {"/a.gif", EIO, "Cannot write /a.gif: Input/output error",
         "读写磁盘时出错，磁盘可能已损坏或已断开"},
        {"/a.gif", EUCLEAN, "Structure needs cleaning", "该位置的文件系统已损坏，需要修复"},
        {"/a.gif", EFBIG, "File too large", "文件超过了该位置或系统允许的最大大小"},
        {"/a.gif", EXDEV, "Invalid cross-device link",
         "该位置跨越了不同的文件系统，无法在其中完成保存"},
        {"/a.gif", EBUSY, "Device or resource busy", "该文件或其所在位置正被占用"},
        {"/bin/a", ETXTBSY, "Text file busy", "该文件是一个正在运行的程序，不能写入"},
        {"/l/a.gif", ELOOP, "Too many levels of symbolic links",
         "路径中的符号链接过多，可能构成了循环"},
        {"/a.gif", EMFILE, "Too many open files", "本程序打开的文件过多"},
        {"/a.gif", ENFILE, "Too many open files in system", "系统打开的文件过多"},
        {"/a.gif", EEXIST, "File exists", "该位置已有同名的文件"},
        {"/fat/a?.gif", EINVAL, "Invalid argument",
         "文件名含有该位置不允许的字符，或该位置不支持保存所需的操作"},
        {"/fuse/a.gif", EOPNOTSUPP, "Operation not supported",
         "该位置的文件系统不支持保存所需的操作"},
        {"/usb/a.gif", ENODEV, "No such device", "该位置所在的设备不存在或尚未就绪"},
        {"/nfs/a.gif", ESTALE, "Stale file handle", "该位置在网络文件系统上已失效，可能已被删除"},
        {"/nfs/a.gif", ETIMEDOUT, "Connection timed out", "与存放该位置的网络存储的连接出错"},
        {"/smb/a.gif", EHOSTDOWN, "Host is down", "与存放该位置的网络存储的连接出错"},
        {"/a.gif", EINTR, "Interrupted system call", "保存被系统中断"},
        {"/a.gif", ENOMEM, "Cannot allocate memory", "内存不足"},
        {"/a.gif", EAGAIN, "Resource temporarily unavailable", "系统资源暂时不足"},
        // No plainer word: the encoder's own reason, else the system's text for errno.
        {"/a.gif", EPROTO, "Cannot write /a.gif: Protocol error",
         "系统错误（Cannot write /a.gif: Protocol error）"},
        {"/a.gif", 0, "frame too large", "系统错误（frame too large）"},
        {"/a.gif", EPROTO, "", "系统错误（Protocol error）"},
        {"/a.gif", 0, "", "系统错误（unknown error）"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure report, since all rows share the one expectation below.
        SCOPED_TRACE(c.path + " " + std::to_string(c.error) + " " + c.reason);
        const platform::SaveResult result = platform::SaveResult::failure(c.error, c.reason);
        EXPECT_EQ(
            saveFailedMessage(c.path, result),
            "无法保存GIF动画：" + c.cause + "。帧仍保留，可用“保存为GIF动画”另存到其他位置。");
    }
}

// The tail says the frames are kept only where they are.
TEST(SaveFailedMessage, SaysTheFramesAreKeptOnlyWhereTheyAre) {
    using Failed = platform::SaveResult::Failed;
    // EACCES alone would be worded as a missing permission, as in the table above. The kind has to
    // be weighed before the errno for the link to be named.
    platform::SaveResult link = platform::SaveResult::failure(EACCES, "link", Failed::PlantedLink);
    // Here the errno belongs to reading the recording back, not to writing the target.
    platform::SaveResult unreadable =
        platform::SaveResult::failure(EIO, "Cannot read the recording back", Failed::Recording);
    // Two errors in one result: EROFS is why the save failed, ENOMEM is why 7 frames were not
    // recorded. Each must be worded in its own place.
    platform::SaveResult partly = platform::SaveResult::failure(EROFS, "read-only");
    partly.loss.lost = 7;
    partly.loss.error = ENOMEM;
    // Begins with the word for frames so that the last case can put its "already recorded" in
    // front.
    const std::string kept = "帧仍保留，可用“保存为GIF动画”另存到其他位置。";
    EXPECT_EQ(
        saveFailedMessage("/tmp/rec.gif", link),
        "无法保存GIF动画：该文件是其他用户在共享文件夹中放置的链接，为安全起见不写入。" + kept);
    platform::SaveResult folderLink =
        platform::SaveResult::failure(EACCES, "link", Failed::PlantedFolderLink);
    EXPECT_EQ(
        saveFailedMessage("/tmp/d/rec.gif", folderLink),
        "无法保存GIF动画：路径中的文件夹是其他用户在共享文件夹中放置的链接，为安全起见不写入。" +
            kept);
    // The kind of file comes from the type bits of a stat mode, so the same EINVAL and reason give
    // three different nouns.
    for (const auto& [type, kind] : std::vector<std::pair<unsigned, std::string>>{
             {S_IFIFO, "命名管道（FIFO）"}, {S_IFCHR, "设备文件"}, {S_IFSOCK, "套接字"}}) {
        platform::SaveResult special =
            platform::SaveResult::failure(EINVAL, "not regular", Failed::NotRegularFile);
        special.fileType = type;
        // The operator += binds more loosely than +, so the sentence is first joined into a
        // temporary string and kept is appended to that. kept itself stays unchanged for the next
        // pass.
        EXPECT_EQ(saveFailedMessage("/tmp/x.gif", special),
                  "无法保存GIF动画：该文件是一个" + kind + "，不是普通文件，不会被替换。" += kept);
    }
    // No tail about kept frames: when the recording cannot be read back, there is nothing to
    // promise.
    EXPECT_EQ(saveFailedMessage("/a.gif", unreadable),
              "无法保存GIF动画：无法读回录像（读写磁盘时出错，磁盘可能已损坏或已断开）。");
    EXPECT_EQ(saveFailedMessage("/ro/a.gif", partly),
              "无法保存GIF动画：该位置只读。已录下的" + kept +
                  "（录像不完整：7帧未能录下（内存不足）。）");
}

// Where the desktop ended the capture, beside the other notes of a save that wrote its file.
TEST(SavedWithNotesMessage, SaysWhereTheDesktopEndedTheCaptureBesideTheOtherNotes) {
    platform::SaveResult lost = platform::SaveResult::success();
    lost.loss.lost = 4;
    lost.loss.error = ENOMEM;
    platform::SaveResult lostAndMode = lost;
    // The expected text gives 0600 as the mode the file has now and 0644 as the one that could not
    // be kept, so the order of the first two values matters.
    lostAndMode.modeNote = platform::SaveResult::ModeNote{0600, 0644, true, EPERM};
    // Has no closing full stop, because the same clause ends a sentence in one row and follows a
    // semicolon in others.
    const std::string lostNote = "4帧未能录下（内存不足），文件中只有此前录下的帧";
    const std::string modeNote =
        "未能保留原文件的权限0644（文件系统不允许更改），文件的权限为0600。";
    struct Case {
        const char* what;
        platform::SaveResult result;
        std::optional<CaptureEnd> end;
        std::string text;
        // Last and defaulted, so that rows without a stutter can leave it out.
        std::optional<Stutter> stutter = {};
    };
    platform::SaveResult unsynced = platform::SaveResult::success();
    unsynced.folderSyncError = EIO;
    platform::SaveResult merged = platform::SaveResult::success();
    merged.merged = 5;
    // CaptureEnd{12, 30} reads as 30 repeated frames after frame 12, while a first value of 0
    // switches to the wording for an end right at the start. Stutter{12, 30} gives 12 of 30, about
    // 40%, and Stutter{1, 4} gives 25%. The combined rows fix the order of the notes and how they
    // are joined.
    const Case cases[] = {
        {"nothing amiss", platform::SaveResult::success(), std::nullopt, ""},
        {"folder not synced", unsynced, std::nullopt,
         "GIF动画已保存，但未能确认文件已写入磁盘（读写磁盘时出错，磁盘可能已损坏或已断开），"
         "断电时该文件可能丢失。"},
        {"ended", platform::SaveResult::success(), CaptureEnd{12, 30},
         "GIF动画已保存，但录像不完整：桌面在第12帧之后结束了屏幕录制，此后有30帧只重复最后的画面"
         "。"},
        {"ended before the first frame", platform::SaveResult::success(), CaptureEnd{0, 2},
         "GIF动画已保存，但录像不完整：桌面在录制开始时就结束了屏幕录制，此后有2帧只重复最后的画面"
         "。"},
        {"frames lost only", lost, std::nullopt, "GIF动画已保存，但录像不完整：" + lostNote + "。"},
        {"ended and frames lost", lost, CaptureEnd{3, 1},
         "GIF动画已保存，但录像不完整：桌面在第3帧之后结束了屏幕录制，此后有1帧只重复最后的画面；" +
             lostNote + "。"},
        {"ended, frames lost, mode not kept", lostAndMode, CaptureEnd{3, 1},
         "GIF动画已保存，但录像不完整：桌面在第3帧之后结束了屏幕录制，此后有1帧只重复最后的画面；" +
             lostNote + "。" + modeNote},
        {"stuttered", platform::SaveResult::success(), std::nullopt,
         "GIF动画已保存，但录制时截屏多次跟不上：12帧（约40%"
         "）没能按时截取，只能重复前一帧或用稍晚的"
         "画面，动画的播放速度仍与录制时一致。",
         Stutter{12, 30}},
        {"ended and stuttered", platform::SaveResult::success(), CaptureEnd{3, 1},
         "GIF动画已保存，但录像不完整：桌面在第3帧之后结束了屏幕录制，此后有1帧只重复最后的画面"
         "。录制时截屏多次跟不上：1帧（约25%）没能按时截取，只能重复前一帧或用稍晚的画面，动画的播"
         "放速度仍与录制时一致。",
         Stutter{1, 4}},
        {"frames merged", merged, std::nullopt,
         "GIF动画已保存，但电脑太忙，编码跟不上录制：5帧来不及编码，文件中没有这些画面，其显示时间"
         "并入了相邻的帧，动画的播放速度仍与录制时一致。"},
        {"stuttered and frames merged", merged, std::nullopt,
         "GIF动画已保存，但录制时截屏多次跟不上：12帧（约40%"
         "）没能按时截取，只能重复前一帧或用稍晚的"
         "画面；编码也跟不上：5帧来不及编码，文件中没有这些画面，其显示时间并入了相邻的帧，动画的播"
         "放速度仍与录制时一致。",
         Stutter{12, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A save with nothing to note gives an empty string, not a plain success sentence.
        EXPECT_EQ(savedWithNotesMessage(c.result, c.end, c.stutter), c.text);
    }
}

}  // namespace
}  // namespace quenlo::recording
