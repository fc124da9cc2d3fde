#pragma once

#include "platform/services.h"

namespace quenlo::qt {

// Hands a web address to the desktop's default browser through xdg-open.
class XdgLinkOpener final : public platform::LinkOpener {
  public:
    bool open(const std::string& url) override;
};

}  // namespace quenlo::qt
