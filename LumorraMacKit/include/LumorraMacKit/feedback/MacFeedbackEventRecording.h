#pragma once

#include "LumorraMacKit/feedback/MacAuthRequestContext.h"
#include "LumorraMacKit/feedback/MacFeedbackDiagnosticEvent.h"

namespace lumorra::mackit {

// Where the runtime hands its diagnostic events; the runtime also works with no recorder at all.
// What a recorder does with them (keep them for a later report, send them) is its own affair.
class MacFeedbackEventRecording {
public:
    virtual ~MacFeedbackEventRecording();

    virtual void record(const MacFeedbackDiagnosticEvent& event) = 0;
    // With the signed-in context the event happened under.
    virtual void record(const MacFeedbackDiagnosticEvent& event, const MacAuthRequestContext& context) = 0;
};

}  // namespace lumorra::mackit
