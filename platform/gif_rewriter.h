// Writing a recording's GIF again at a smaller size, for a save that must fit under a size.
#pragma once

#include <memory>
#include <string>

#include "platform/encoder_service.h"

namespace quenlo::platform {

// A private folder (0700) that goes, with what is in it, when the last handle does.
class ScratchFolder {
  public:
    virtual ~ScratchFolder() = default;
    [[nodiscard]] virtual const std::string& path() const = 0;
};

class GifRewriter {
  public:
    virtual ~GifRewriter() = default;
    // A folder for the files of one fit; null with `error` (errno) when none can be made.
    [[nodiscard]] virtual std::unique_ptr<ScratchFolder> makeScratch(int& error) = 0;
    // Writes the GIF at `source` (written by this program) to `target`, every frame reduced to
    // `percent` of its width and height, through the encoder's safe save. The same source and
    // percent give the same bytes each time. `existing` as for EncoderService::saveToFile.
    virtual SaveResult rewrite(const std::string& source, int percent, const std::string& target,
                               Existing existing) = 0;
    // Writes the file at `written` (a rewrite's, in a scratch folder) to `target` as it is,
    // through the encoder's safe save: a size found by trial is kept, not made again.
    virtual SaveResult place(const std::string& written, const std::string& target,
                             Existing existing) = 0;
};

}  // namespace quenlo::platform
