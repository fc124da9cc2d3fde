// The file's global colour table, grown as frames come. UI frames have exact palettes of
// their own, but mostly of the same colours: a frame whose colours are in the table, or fit
// in its free entries, needs no table of its own (768 bytes a frame). Entries are only ever
// added, so frames already written stay right whatever the table holds when the file is saved.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gif/colour_table.h"
#include "platform/gif/shown_screen.h"

namespace quenlo::gif {

class GlobalPalette {
  public:
    // Starts from the table the file's frames so far refer to (empty: none yet).
    void reset(const std::vector<std::uint32_t>& colours);

    // What the file header carries: entry 0 is the transparent index of every frame that
    // uses the table, the rest colours in the order they came. Empty when no frame used it.
    [[nodiscard]] const std::vector<std::uint32_t>& colours() const { return colours_; }

    // Moves `frame` onto the table when that is expected to code shorter: its colours are
    // added while the table has room (then a rare colour may take a near one, see the .cpp),
    // its indices become the table's, `palette` the table's first 2^bits entries (bits: those
    // its highest index needs, the frame's LZW code size) and `global` is set. Otherwise
    // the frame and the table stay as they are.
    void adopt(IndexedFrame& frame);

  private:
    // The entry of the table's colour nearest to c within reach, or -1.
    [[nodiscard]] int nearest(std::uint32_t c) const;

    std::vector<std::uint32_t> colours_;
    ColourTable table_;                  // colour -> its entry - 1 (entry 0 is not a colour)
    std::vector<std::uint32_t> listed_;  // colours_ without entry 0, as table_ numbers them
};

}  // namespace quenlo::gif
