// One line on stderr for what the user should know but need not answer: "quenlo: LINE".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quenlo::platform {

inline void complain(std::string_view line) {
    std::fprintf(stderr, "quenlo: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Qt's strings too (in UTF-8), without this header needing Qt.
template <typename Text>
requires requires(const Text& text) { text.toStdString(); }
void complain(const Text& line) {
    const std::string utf8 = line.toStdString();
    complain(std::string_view(utf8));
}

}  // namespace quenlo::platform
