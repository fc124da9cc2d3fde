// Placeholder until the real encoder lands.
#pragma once
#include <memory>
#include "platform/encoder_service.h"
namespace quenlo::gif {
std::unique_ptr<platform::EncoderService> makeEncoder();
}
