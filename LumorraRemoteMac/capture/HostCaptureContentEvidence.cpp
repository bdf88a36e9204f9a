/*
 * Tells whether a sample brought new content: the status in its first attachment must be complete,
 * and missing attachments or a missing status count as no.
 */
#include "LumorraRemoteMac/capture/HostCaptureContentEvidence.h"

namespace lumorra::host {

bool HostCaptureContentEvidence::hasNewContent(const platform::CaptureSample& sample) noexcept {
    if (!sample.attachments || sample.attachments->empty()) return false;
    const auto status = platform::integerValue(sample.attachments->front(), platform::CaptureSample::frameStatusKey);
    return status == static_cast<std::int64_t>(platform::CaptureFrameStatus::complete);
}

}  // namespace lumorra::host
