#include "LumorraMacKit/feedback/MacFeedbackEventRecording.h"

namespace lumorra::mackit {

// Defined here, so the interface's vtable is emitted once, with its concern's code.
MacFeedbackEventRecording::~MacFeedbackEventRecording() = default;

}  // namespace lumorra::mackit
