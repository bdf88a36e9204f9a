#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/media/PixelBufferAllocator.h"

#include <atomic>
#include <memory>

namespace lumorra::testing {

// A pixel buffer whose locks fail while `failLocks` is set.
class ScriptedPixelBuffer final : public platform::PixelBuffer {
public:
    explicit ScriptedPixelBuffer(platform::PixelBufferSpec spec, bool failLocks = false)
        : PixelBuffer(spec), failLocks(failLocks) {}

    std::atomic<bool> failLocks;

protected:
    bool mayLock(platform::PixelBufferLockMode) override { return !failLocks.load(); }
};

// Makes ScriptedPixelBuffers; a test makes the next creations fail, or the buffers' locks.
class ScriptedPixelBufferAllocator final : public platform::PixelBufferAllocator {
public:
    std::shared_ptr<platform::PixelBuffer> makeBuffer(const platform::PixelBufferSpec& spec) override;

    std::atomic<int> failNextCreations{0};
    std::atomic<bool> makeLockFailingBuffers{false};
    std::atomic<int> created{0};
};

}  // namespace lumorra::testing
