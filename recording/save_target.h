// Whether a file named before anything is recorded (the command line's FILE) can be saved to.
#pragma once

#include <string>

namespace quenlo::recording {

// Why a save with no dialog cannot go to `path`, in the user's words: a folder that is not
// there, a file already there (unless `overwrite`), something there that is no regular file.
// Empty when the save may be tried. It is asked before recording, so nothing is recorded in
// vain, and again before the file is written; the save itself still refuses planted links
// and special files as it always does.
[[nodiscard]] std::string saveTargetProblem(const std::string& path, bool overwrite);

}  // namespace quenlo::recording
