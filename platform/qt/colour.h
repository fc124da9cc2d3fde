// The program writes colours as 0x00BBGGRR; Qt takes RGB.
#pragma once

#include <QColor>

#include "platform/services.h"

namespace quenlo::qt {

inline QColor toQColor(platform::Colour c) {
    return {static_cast<int>(c & 0xFFU), static_cast<int>((c >> 8U) & 0xFFU),
            static_cast<int>((c >> 16U) & 0xFFU)};
}

inline platform::Colour fromQColor(const QColor& c) {
    return static_cast<platform::Colour>(c.red()) |
           (static_cast<platform::Colour>(c.green()) << 8U) |
           (static_cast<platform::Colour>(c.blue()) << 16U);
}

}  // namespace quenlo::qt
