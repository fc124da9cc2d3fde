/*
 * Finds the first reason a path cannot be saved to by asking the file system, creating and
 * changing nothing. Whatever already stands at the path decides the answer; only when nothing does
 * is its folder examined.
 */
#include "recording/save_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "recording/save_messages.h"

namespace quenlo::recording {

namespace {
// "out/a.gif" gives "out", "a.gif" gives ".", and "/a.gif" gives "/", where the plain cut would
// leave an empty name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
}  // namespace

std::string saveTargetProblem(const std::string& path, bool overwrite) {
    if (path.empty() || path.back() == '/') {
        return "未指定文件名";
    }
    struct stat there {};
    // lstat looks at a link itself, so even a dangling one counts as already there.
    if (::lstat(path.c_str(), &there) == 0) {
        if (S_ISDIR(there.st_mode)) {
            return "该路径是一个文件夹";
        }
        if (!overwrite) {
            return ALREADY_THERE_TEXT;
        }
        if (!S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
            return "该文件不是普通文件，不会被替换";
        }
        return {};
    }
    // ENOENT may mean the file or its folder is missing; the checks below tell which.
    if (errno != ENOENT) {
        return causeText(errno);
    }
    const std::string folder = folderOf(path);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
        return errno == ENOENT ? "文件夹“" + folder + "”不存在" : causeText(errno);
    }
    if (!S_ISDIR(dir.st_mode)) {
        return "“" + folder + "”不是文件夹";
    }
    // Making a file in a folder takes both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return causeText(errno);
    }
    return {};
}

}  // namespace quenlo::recording
