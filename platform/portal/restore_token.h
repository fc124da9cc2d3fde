// Where the ScreenCast portal's restore token is kept between runs, so a later run records
// with no dialog: ${XDG_STATE_HOME:-~/.local/state}/quenlo/screencast-token, the user's alone
// (file 0600, folder 0700), replaced whole or not at all.
#pragma once

#include <QString>
#include <string>
#include <system_error>

namespace quenlo::portal {

// The token file's path; empty when neither XDG_STATE_HOME nor HOME is set.
[[nodiscard]] std::string restoreTokenPath();

// The token kept, or empty when there is none (or it cannot be read).
[[nodiscard]] QString loadRestoreToken();

// Keeps `token` in place of the one kept before. False, with `error` filled, when it could not.
bool saveRestoreToken(const QString& token, QString& error);

// Removes a kept token, so the next run asks the user again. No token is no error.
[[nodiscard]] std::error_code forgetRestoreToken();

}  // namespace quenlo::portal
