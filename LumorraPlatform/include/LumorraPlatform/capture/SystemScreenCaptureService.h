#pragma once

#include "LumorraPlatform/capture/ScreenCaptureService.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// Screen capture of an X11 display. Content queries run on the blocking executor. Each stream grabs
// on a worker thread of its own (its own connection) at the minimum frame interval, when XDamage
// reported damage on its display since the last grab; the first grab after a start and after each
// update is delivered regardless, so a still screen is never silent. Frames are scaled to the
// configured size into BGRA buffers of a pool of queue-depth buffers. Excluded windows are left out
// through Composite (what lies under them shows), else painted black. Completions run on the
// blocking executor; an X error stops the stream with an "X11ErrorDomain" error. A stream that is
// dropped stops. An audio-only configuration records the sound server instead.
class SystemScreenCaptureService final : public ScreenCaptureService {
public:
    SystemScreenCaptureService(std::string displayName, core::asio::any_io_executor blocking);
    ~SystemScreenCaptureService() override;

    core::asio::awaitable<ShareableContent> shareableContent() override;
    std::shared_ptr<CaptureStream> makeStream(CaptureContentFilter filter, CaptureStreamConfiguration configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumorra::platform
