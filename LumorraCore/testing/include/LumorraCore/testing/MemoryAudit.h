#pragma once

#include <cstddef>
#include <memory_resource>
#include <mutex>

namespace lumorra::testing {

// A memory resource that checks what comes back to it: each returned block is looked at before it is
// freed, so a test sees whether buffers that held a secret were wiped, and whether any is still held.
class MemoryAudit final : public std::pmr::memory_resource {
public:
    std::size_t blocksAllocated() const;
    std::size_t blocksOutstanding() const;
    // Blocks that came back with a nonzero byte in them.
    std::size_t dirtyBlocksReturned() const;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    mutable std::mutex lock_;
    std::size_t allocated_ = 0;
    std::size_t outstanding_ = 0;
    std::size_t dirty_ = 0;
};

}  // namespace lumorra::testing
