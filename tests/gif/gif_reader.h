// Decodes a GIF with giflib and composites its frames the way a viewer shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenlo::gif::test {

// A shown pixel: 0x00RRGGBB, or kNothing where no frame has painted yet.
inline constexpr std::uint32_t kNothing = 0xFF000000U;

struct ShownFrame {
    int x = 0, y = 0, width = 0, height = 0;
    int delayCs = 0;
    int transparent = -1;
    bool ownTable = false;              // a local colour table, not the global one
    std::vector<std::uint32_t> canvas;  // the whole screen after this frame
};

struct Decoded {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    bool loopsForever = false;
    std::vector<ShownFrame> frames;
};

Decoded decodeGif(const std::string& path);

}  // namespace quenlo::gif::test
