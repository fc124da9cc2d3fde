// The text of the warning shown when saving the animation failed.
#pragma once

#include <string>

#include "platform/encoder_service.h"

namespace quenlo::recording {

// One message in simplified Chinese: that the GIF could not be saved, why (from the
// errno, or the encoder's own English reason when there is no plainer word for it),
// and that the frames are kept so the user can save them elsewhere.
[[nodiscard]] std::string saveFailedMessage(const std::string& path,
                                            const platform::SaveResult& result);

}  // namespace quenlo::recording
