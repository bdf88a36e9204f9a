/*
 * Passes allocations through to the new/delete resource, counting blocks handed out, still held
 * and returned with nonzero bytes, all under one lock.
 */
#include "LumorraCore/testing/MemoryAudit.h"

#include <algorithm>
#include <cstdint>

namespace lumorra::testing {

void* MemoryAudit::do_allocate(std::size_t bytes, std::size_t alignment) {
    // Allocating before counting leaves the counters unchanged when this throws.
    void* p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
    std::scoped_lock hold(lock_);
    ++allocated_;
    ++outstanding_;
    return p;
}

void MemoryAudit::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    const auto* first = static_cast<const std::uint8_t*>(p);
    // Must read the block before it is freed. One nonzero byte in 64 marks the whole block dirty,
    // and it counts once.
    const bool dirty = std::any_of(first, first + bytes, [](std::uint8_t b) { return b != 0; });
    {
        std::scoped_lock hold(lock_);
        --outstanding_;
        if (dirty) ++dirty_;
    }
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

std::size_t MemoryAudit::blocksAllocated() const {
    std::scoped_lock hold(lock_);
    return allocated_;
}

std::size_t MemoryAudit::blocksOutstanding() const {
    std::scoped_lock hold(lock_);
    return outstanding_;
}

std::size_t MemoryAudit::dirtyBlocksReturned() const {
    std::scoped_lock hold(lock_);
    return dirty_;
}

}  // namespace lumorra::testing
