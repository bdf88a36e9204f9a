#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"

#include <memory>

namespace lumorra::platform {

// Makes new pixel buffers: the seam through which a test makes a creation fail or hands out buffers
// whose locks fail. Safe to call from any thread.
class PixelBufferAllocator {
public:
    virtual ~PixelBufferAllocator() = default;
    // A new buffer; throws PixelBufferError (invalidSpec, creationFailed).
    virtual std::shared_ptr<PixelBuffer> makeBuffer(const PixelBufferSpec& spec) = 0;

    // Buffers in process memory.
    static std::shared_ptr<PixelBufferAllocator> heap();
};

}  // namespace lumorra::platform
