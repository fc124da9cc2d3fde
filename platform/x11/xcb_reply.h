// Ownership of the replies and errors that xcb hands back, which the caller must free().
#pragma once

#include <cstdlib>
#include <memory>

namespace quenlo::x11 {

struct XcbFree {
    void operator()(void* p) const {
        std::free(p);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    }
};
template <typename T>
using Reply = std::unique_ptr<T, XcbFree>;

}  // namespace quenlo::x11
