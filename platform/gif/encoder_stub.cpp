/*
 * An encoder that accepts every size and frame but keeps nothing, so a caller first hears of it
 * when saveToFile() fails with "not built yet".
 */
#include "platform/gif/encoder.h"
namespace quenlo::gif {
namespace {
class NullEncoder final : public platform::EncoderService {
public:
    bool initialise(std::uint16_t, std::uint16_t, std::string_view) override { return true; }
    void clearFrames() override {}
    void addFrame(std::uint16_t, platform::PictureData) override {}
    platform::SaveResult saveToFile(const std::string&) override { return {false, 0, "not built yet"}; }
};
}  // namespace
std::unique_ptr<platform::EncoderService> makeEncoder() { return std::make_unique<NullEncoder>(); }
}  // namespace quenlo::gif
