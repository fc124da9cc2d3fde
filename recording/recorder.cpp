#include "recording/recorder.h"

namespace quenlo::recording {

// Filled in by the recording work; these keep the program linkable meanwhile.
void Recorder::startRecording() {}
void Recorder::stopRecording() {}
void Recorder::togglePause() {}
void Recorder::captureFrame() {}
void Recorder::beginSave() {}
void Recorder::saveAnimation() {}

}  // namespace quenlo::recording
