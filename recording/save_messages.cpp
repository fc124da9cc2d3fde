/*
 * Turns the outcomes of a recording and its saves into the Chinese sentences that the dialogs
 * show. Recorder passes in error numbers, loss reports and counters, and gets back finished text;
 * showing it is left to the caller. System errors go through causeText, which the wording for lost
 * frames and failed saves builds on. No state is kept between calls, which matters because they
 * come from the UI thread, the save workers and the encoder's thread.
 */
#include "recording/save_messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace quenlo::recording {
namespace {

// Has to read well alone and also after the words that saveFailedMessage puts in front of it for
// an incomplete recording, so it must keep starting with the word for frames.
const char* const KEPT = "帧仍保留，可用“保存为GIF动画”另存到其他位置。";

}  // namespace

// Maps an errno value to a short phrase without a full stop, since callers set it inside brackets
// or before their own punctuation. `english` is used only for values the switch does not list.
std::string causeText(int error, const std::string& english) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "没有写入该位置的权限";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足";
        case ENOENT:
        case ENOTDIR:
            return "文件夹不存在";
        case EISDIR:
            return "该路径是一个文件夹";
        case EROFS:
            return "该位置只读";
        case ENAMETOOLONG:
            return "文件名过长";
        case ENOMEM:
            return "内存不足";
        case EAGAIN:
            return "系统资源暂时不足";
        case EIO:
            return "读写磁盘时出错，磁盘可能已损坏或已断开";
        case EUCLEAN:
            return "该位置的文件系统已损坏，需要修复";
        case EFBIG:
        case EOVERFLOW:
            return "文件超过了该位置或系统允许的最大大小";
        case EXDEV:
            return "该位置跨越了不同的文件系统，无法在其中完成保存";
        case EBUSY:
            return "该文件或其所在位置正被占用";
        case ETXTBSY:
            return "该文件是一个正在运行的程序，不能写入";
        case ELOOP:
            return "路径中的符号链接过多，可能构成了循环";
        case EMFILE:
            return "本程序打开的文件过多";
        case ENFILE:
            return "系统打开的文件过多";
        case EMLINK:
            return "该文件夹中的条目过多";
        case EEXIST:
            return "该位置已有同名的文件";
        case EINVAL:
            return "文件名含有该位置不允许的字符，或该位置不支持保存所需的操作";
        // ENOTSUP has the same value as EOPNOTSUPP on Linux, so naming it here too would be a
        // duplicate case and would not compile.
        case EOPNOTSUPP:
        case ENOSYS:
            return "该位置的文件系统不支持保存所需的操作";
        case ENXIO:
        case ENODEV:
            return "该位置所在的设备不存在或尚未就绪";
        case ESTALE:
            return "该位置在网络文件系统上已失效，可能已被删除";
        case ETIMEDOUT:
        case ECONNREFUSED:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENOLINK:
        case EREMOTEIO:
            return "与存放该位置的网络存储的连接出错";
        case EINTR:
            return "保存被系统中断";
        case ENOLCK:
            return "系统无法再提供文件锁";
        default:
            break;
    }
    std::string text = english;
    if (text.empty()) {
        // generic_category() rather than strerror(), which is not safe on a worker thread.
        text = error != 0 ? std::generic_category().message(error) : std::string("unknown error");
    }
    return "系统错误（" + text + "）";
}

namespace {

// The mask drops the file type bits, so 0100644 gives "0644". It also limits the text to four
// digits, which keeps it within the buffer.
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}

// Why frames were lost: the storage that failed, or the encoder's cause.
std::string whyLost(const platform::FrameLoss& loss) {
    if (loss.cacheDir.empty()) {
        return causeText(loss.error, loss.reason);
    }
    // causeText words ENOTDIR as a folder that does not exist, which would mislead here: the cache
    // path itself is something other than a folder.
    const std::string cache = loss.cacheError == ENOTDIR ? std::string("不是文件夹")
                                                         : causeText(loss.cacheError, loss.reason);
    // The shift turns bytes into whole MB, rounding down: 67108864 is shown as 64.
    return "缓存文件夹“" + loss.cacheDir + "”无法使用（" + cache +
           "），其他临时位置也不可用，可用的" + std::to_string(loss.memoryBound >> 20) +
           " MB内存已用完";
}

// A file that is there at the target but is no regular file, in the user's words.
std::string notRegularText(unsigned fileType) {
    // Expects the type bits alone. A mode with permission bits still in it would match no case and
    // keep this general wording.
    std::string kind = "特殊文件";
    switch (fileType) {
        case S_IFIFO:
            kind = "命名管道（FIFO）";
            break;
        case S_IFSOCK:
            kind = "套接字";
            break;
        case S_IFCHR:
        case S_IFBLK:
            kind = "设备文件";
            break;
        default:
            break;
    }
    return "该文件是一个" + kind + "，不是普通文件，不会被替换";
}

std::string lostText(const platform::FrameLoss& loss) {
    return std::to_string(loss.lost) + "帧未能录下（" + whyLost(loss) + "）";
}

}  // namespace

// `framesKept` is false for a save to a path named in the request: its frames go with the run, so
// the text names the path and offers no second try.
std::string saveFailedMessage(const std::string& path, const platform::SaveResult& result,
                              bool framesKept) {
    using Failed = platform::SaveResult::Failed;
    std::string cause;
    // Checked first: an empty name fails with whatever errno the system picks, which
    // would only confuse the user.
    if (path.empty()) {
        cause = "未指定文件名";
    } else if (result.failed == Failed::PlantedLink) {
        cause = "该文件是其他用户在共享文件夹中放置的链接，为安全起见不写入";
    } else if (result.failed == Failed::PlantedFolderLink) {
        cause = "路径中的文件夹是其他用户在共享文件夹中放置的链接，为安全起见不写入";
    } else if (result.failed == Failed::AlreadyThere) {
        cause = ALREADY_THERE_TEXT;
    } else if (result.failed == Failed::NotRegularFile) {
        cause = notRegularText(result.fileType);
    } else if (result.failed == Failed::Recording) {
        // Returns early because the target is not at fault: reading the recording back failed, so
        // advice to save elsewhere would not help.
        return "无法保存GIF动画：无法读回录像（" + causeText(result.error, result.reason) + "）。";
    } else {
        cause = causeText(result.error, result.reason);
    }
    if (!framesKept) {
        return "无法保存GIF动画到“" + path + "”：" + cause + "。";
    }
    std::string kept = KEPT;
    if (result.loss.lost > 0) {
        kept = "已录下的" + kept + "（录像不完整：" + lostText(result.loss) + "。）";
    }
    return "无法保存GIF动画：" + cause + "。" + kept;
}

// An empty result means there is nothing to tell. Recorder relies on that to choose between a
// warning and the plain success notice, so text must be added only for a real note.
std::string savedWithNotesMessage(const platform::SaveResult& result,
                                  std::optional<CaptureEnd> captureEnd,
                                  std::optional<Stutter> stutter) {
    std::string incomplete;
    if (captureEnd) {
        const std::string when = captureEnd->afterFrame == 0
                                     ? std::string("在录制开始时就")
                                     : "在第" + std::to_string(captureEnd->afterFrame) + "帧之后";
        incomplete = "桌面" + when + "结束了屏幕录制，此后有" +
                     std::to_string(captureEnd->repeated) + "帧只重复最后的画面";
    }
    if (result.loss.lost > 0) {
        incomplete +=
            (incomplete.empty() ? "" : "；") + lostText(result.loss) + "，文件中只有此前录下的帧";
    }
    std::string text = incomplete.empty() ? incomplete : "录像不完整：" + incomplete + "。";
    if (const auto& note = result.modeNote) {
        std::string kept = "未能保留原文件的权限" + octal(note->wanted);
        // A lost owner is named first, and the permissions join it only if they differ too. With
        // 0640 wanted and 0600 set, the text names both the owner and 0640, then gives 0600 as the
        // file's mode.
        if (!note->ownerKept) {
            kept = "未能保留原文件的所有者";
            if (note->mode != note->wanted) {
                kept += "和权限" + octal(note->wanted);
            }
        }
        // The general wording for these two errors says the location cannot be written, which
        // would be false here because the file has been saved.
        const bool refused = note->error == EPERM || note->error == EACCES;
        text += kept + "（" +
                (refused ? std::string("文件系统不允许更改") : causeText(note->error, {})) +
                "），文件的权限为" + octal(note->mode) + "。";
    }
    if (result.folderSyncError != 0) {
        text += "未能确认文件已写入磁盘（" + causeText(result.folderSyncError, {}) +
                "），断电时该文件可能丢失。";
    }
    // Lateness and merged frames both keep the timing: told in one sentence that says so once.
    std::string behind;
    if (stutter && stutter->periods > 0) {
        // Rounds to the nearest percent: 30 late periods of 80 give (3000 + 40) / 80 = 38. The
        // check above keeps the divisor from being zero.
        const std::size_t share =
            (stutter->latePeriods * 100 + stutter->periods / 2) / stutter->periods;
        behind = "录制时截屏多次跟不上：" + std::to_string(stutter->latePeriods) + "帧（约" +
                 std::to_string(share) + "%）没能按时截取，只能重复前一帧或用稍晚的画面";
    }
    if (result.merged > 0) {
        // Opens the sentence when merging is the only trouble, or continues the one about late
        // captures, so both can share the ending added below.
        behind += (behind.empty() ? "电脑太忙，编码跟不上录制：" : "；编码也跟不上：") +
                  std::to_string(result.merged) +
                  "帧来不及编码，文件中没有这些画面，其显示时间并入了相邻的帧";
    }
    if (!behind.empty()) {
        text += behind + "，动画的播放速度仍与录制时一致。";
    }
    return text.empty() ? text : "GIF动画已保存，但" + text;
}

// A named cache folder means that storage has run out and later pictures are lost as well.
// Otherwise the loss is told as a single frame.
std::string framesLostMessage(const platform::FrameLoss& loss) {
    if (!loss.cacheDir.empty()) {
        return "录像无处存放：" + whyLost(loss) +
               "。从此刻起的画面不会被录下，已录下的帧仍可保存。";
    }
    return "录像不完整：有一帧未能录下（" + whyLost(loss) + "）。";
}

// The advice to pause and continue depends on Recorder::togglePause keeping the frames so far,
// whereas a new start begins another recording.
std::string captureEndedMessage() {
    return std::string("桌面结束了屏幕录制：从此刻起录下的帧只重复最后的画面。") +
           "已录下的帧仍可保存：按“停止（F3）”结束并保存；" +
           "或按“暂停/继续（F4）”暂停后再继续，重新请求录制屏幕的许可。";
}

std::string noPictureMessage(std::size_t ticks, bool window) {
    if (ticks == 0) {
        // The half second in the hint matches CAPTURE_PERIOD_MS, so a change to that period needs
        // a change here.
        return std::string(
                   "未保存GIF动画：录像中没有任何画面（停止前还没有录下一帧），所以没有写入文件"
                   "。") +
               (window ? "请按“开始（F2）”重新录制，至少半秒钟后再停止。" : "");
    }
    return "未保存GIF动画：录像中没有任何画面（" + std::to_string(ticks) +
           "次截屏均未得到屏幕画面），所以没有写入文件。请检查显示设置后重新录制。";
}

// Recorder picks this over noPictureMessage only when nothing ticked and the screen was not
// permitted as the save began.
std::string noPermissionMessage(bool window) {
    return std::string(
               "未保存GIF动画：没有得到录制屏幕的许可，所以没有录下任何画面，也没有写入"
               "文件。") +
           (window ? "请按“开始（F2）”，在桌面询问时允许录制屏幕。" : "");
}

// The error's value is read as an errno number; its own message appears only where causeText has
// no phrase for it.
std::string saveNotStartedMessage(const std::error_code& error) {
    return "无法保存GIF动画：系统无法启动保存线程（" + causeText(error.value(), error.message()) +
           "）。帧仍保留，稍后可再用“保存为GIF动画”保存。";
}

std::string sizeText(std::uint64_t bytes) {
    char text[32];
    constexpr double MIB = 1024.0 * 1024.0;
    if (bytes >= std::uint64_t{1024} * 1024U) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / MIB);
    } else if (bytes >= 1024U) {
        // Rounds to the nearest KB, so 1536 bytes show as 2 KB. The sum cannot overflow because
        // this branch stays below 1 MB.
        std::snprintf(text, sizeof text, "%llu KB",
                      static_cast<unsigned long long>((bytes + 512U) / 1024U));
    } else {
        std::snprintf(text, sizeof text, "%llu 字节", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::string savedDetails(std::uint64_t bytes, int scalePercent,
                         std::optional<std::uint64_t> fitBytes) {
    std::string text = "文件大小：" + sizeText(bytes);
    if (fitBytes) {
        // Tells a file that had to shrink from one that met the limit at full size; without a
        // limit only the size is given.
        text += scalePercent < 100 ? "（为不超过 " + sizeText(*fitBytes) + "，已缩小到 " +
                                         std::to_string(scalePercent) + "%）"
                                   : "（原始大小，不超过 " + sizeText(*fitBytes) + "）";
    }
    return text;
}

std::string tooBigMessage(std::uint64_t fitBytes, int smallestPercent, std::uint64_t smallestBytes,
                          bool framesKept) {
    return "无法保存GIF动画：即使缩小到 " + std::to_string(smallestPercent) + "%，文件仍有 " +
           sizeText(smallestBytes) + "，超过了 " + sizeText(fitBytes) + "。" +
           (framesKept ? KEPT : "");
}

std::string fitProgressMessage(const FitStep& step, std::uint64_t fitBytes) {
    const std::string limit = "不超过 " + sizeText(fitBytes);
    switch (step.stage) {
        case FitStep::Stage::Recording:
            return "正在保存GIF动画，并找出" + limit + "的最大尺寸……";
        case FitStep::Stage::Trial:
            return "正在找出" + limit + "的最大尺寸：第 " + std::to_string(step.trial) +
                   " 次，试 " + std::to_string(step.percent) + "%……";
        case FitStep::Stage::Target:
            // Leaves the switch for the return below, so every path yields a text. With no default
            // label, compilers can warn when a new stage is not handled.
            break;
    }
    return "正在以 " + std::to_string(step.percent) + "% 保存GIF动画（" + limit + "）……";
}

}  // namespace quenlo::recording
