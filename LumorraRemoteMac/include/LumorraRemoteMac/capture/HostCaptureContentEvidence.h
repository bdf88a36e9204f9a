#pragma once

#include "LumorraPlatform/media/CaptureSample.h"

namespace lumorra::host {

struct HostCaptureContentEvidence {
    // Whether the sample carries a new picture: its first attachment's frame status is the integer 0
    // (complete). No attachments, a missing or non-integer status, and every other status give false.
    static bool hasNewContent(const platform::CaptureSample& sample) noexcept;
};

}  // namespace lumorra::host
