/*
 * Makes scripted pixel buffers, first throwing creationFailed for as many calls as the test asked.
 */
#include "LumorraPlatform/testing/media/ScriptedPixelBuffers.h"

#include "LumorraPlatform/media/PixelBufferError.h"

namespace lumorra::testing {

std::shared_ptr<platform::PixelBuffer> ScriptedPixelBufferAllocator::makeBuffer(const platform::PixelBufferSpec& spec) {
    int pending = failNextCreations.load();
    // A failed exchange reloads pending, so each failure is claimed by one caller: with 1 left and
    // two threads, one takes it to 0 and throws, the other sees 0 and creates.
    while (pending > 0 && !failNextCreations.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) {
        throw platform::PixelBufferError(platform::PixelBufferErrorKind::creationFailed, "scripted");
    }
    ++created;
    return std::make_shared<ScriptedPixelBuffer>(spec, makeLockFailingBuffers.load());
}

}  // namespace lumorra::testing
