// Where the ScreenCast portal's restore token is kept between runs, so a later run records
// with no dialog: ${XDG_STATE_HOME:-~/.local/state}/quenlo/screencast-token.
#pragma once

#include <string>
#include <system_error>

namespace quenlo::portal {

// The token file's path; empty when neither XDG_STATE_HOME nor HOME is set.
[[nodiscard]] std::string restoreTokenPath();

// Removes a kept token, so the next run asks the user again. No token is no error.
[[nodiscard]] std::error_code forgetRestoreToken();

}  // namespace quenlo::portal
