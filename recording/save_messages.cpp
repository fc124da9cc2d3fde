#include "recording/save_messages.h"

#include <cerrno>
#include <system_error>

namespace quenlo::recording {
namespace {

std::string reasonText(const std::string& path, const platform::SaveResult& result) {
    // Checked first: an empty name fails with whatever errno the system picks, which
    // would only confuse the user.
    if (path.empty()) {
        return "未指定文件名";
    }
    switch (result.error) {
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
        default:
            break;
    }
    std::string english = result.reason;
    if (english.empty()) {
        // generic_category() rather than strerror(), which is not safe on a worker thread.
        english = result.error != 0 ? std::generic_category().message(result.error)
                                    : std::string("unknown error");
    }
    return "系统错误（" + english + "）";
}

}  // namespace

std::string saveFailedMessage(const std::string& path, const platform::SaveResult& result) {
    return "无法保存GIF动画：" + reasonText(path, result) +
           "。帧仍保留，可用“保存为GIF动画”另存到其他位置。";
}

}  // namespace quenlo::recording
