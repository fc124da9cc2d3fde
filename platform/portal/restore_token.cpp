#include "platform/portal/restore_token.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quenlo::portal {

std::string restoreTokenPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') {
        return std::string(state) + "/quenlo/screencast-token";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home) + "/.local/state/quenlo/screencast-token";
    }
    return {};
}

std::error_code forgetRestoreToken() {
    const std::string path = restoreTokenPath();
    if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return {errno, std::generic_category()};
}

}  // namespace quenlo::portal
