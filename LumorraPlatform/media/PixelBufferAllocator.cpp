/*
 * Creates pixel buffers on the heap and reports lack of memory as a PixelBufferError, so callers
 * meet one error type.
 */
#include "LumorraPlatform/media/PixelBufferAllocator.h"

#include "LumorraPlatform/media/PixelBufferError.h"

#include <new>

namespace lumorra::platform {

namespace {

class HeapPixelBufferAllocator final : public PixelBufferAllocator {
public:
    std::shared_ptr<PixelBuffer> makeBuffer(const PixelBufferSpec& spec) override {
        try {
            return std::make_shared<PixelBuffer>(spec);
        } catch (const std::bad_alloc&) {
            // An invalidSpec error from the PixelBuffer constructor is not caught here and reaches
            // the caller unchanged.
            throw PixelBufferError(PixelBufferErrorKind::creationFailed, "out of memory");
        }
    }
};

}  // namespace

std::shared_ptr<PixelBufferAllocator> PixelBufferAllocator::heap() {
    // One allocator is shared by the whole process; it has no state of its own.
    static const auto allocator = std::make_shared<HeapPixelBufferAllocator>();
    return allocator;
}

}  // namespace lumorra::platform
