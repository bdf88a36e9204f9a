#pragma once

#include "LumorraPlatform/media/CaptureSample.h"

#include <exception>

namespace lumorra::platform {

// The receiver of a capture stream's samples, called on the queue it was added with.
class CaptureStreamOutput {
public:
    virtual ~CaptureStreamOutput() = default;
    virtual void didOutputSample(const CaptureSample& sample, CaptureOutputType type) = 0;
};

// Told when a capture stream stops on its own, with the error; called on a thread of the service.
class CaptureStreamDelegate {
public:
    virtual ~CaptureStreamDelegate() = default;
    virtual void didStopWithError(std::exception_ptr error) = 0;
};

}  // namespace lumorra::platform
