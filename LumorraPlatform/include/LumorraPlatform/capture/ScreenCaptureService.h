#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/capture/CaptureStreamOutput.h"
#include "LumorraPlatform/capture/ScreenCaptureTypes.h"

#include <exception>
#include <functional>
#include <memory>

namespace lumorra::platform {

// A null error is success. Completions run on a thread of the service, never under a lock of the caller.
using CaptureCompletion = std::function<void(std::exception_ptr)>;

// One capture stream: a filter and a configuration, outputs that receive its samples on their own
// queue, start and stop, and in-place updates. The stream holds its outputs; its delegate is held
// weakly and told when the stream stops on its own.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Throws PlatformError when the output cannot be added.
    virtual void addOutput(std::shared_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                           core::asio::any_io_executor queue) = 0;
    // Throws PlatformError when no output of that type was added.
    virtual void removeOutput(CaptureOutputType type) = 0;
    virtual void startCapture(CaptureCompletion completion) = 0;
    // Nothing is delivered once the completion has run.
    virtual void stopCapture(CaptureCompletion completion) = 0;
    virtual void updateConfiguration(CaptureStreamConfiguration configuration, CaptureCompletion completion) = 0;
    virtual void updateContentFilter(CaptureContentFilter filter, CaptureCompletion completion) = 0;
};

class ScreenCaptureService {
public:
    virtual ~ScreenCaptureService() = default;
    // Throws PlatformError.
    virtual core::asio::awaitable<ShareableContent> shareableContent() = 0;
    virtual std::shared_ptr<CaptureStream> makeStream(CaptureContentFilter filter,
                                                      CaptureStreamConfiguration configuration,
                                                      std::weak_ptr<CaptureStreamDelegate> delegate) = 0;
};

}  // namespace lumorra::platform
