/*
 * Clears memory in a way the compiler may not drop, and offers a memory resource that does so to
 * each block it gives back.
 */
#include "LumorraCore/crypto/SecretMemory.h"

#include <openssl/crypto.h>

namespace lumorra::core {

void wipeSecret(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void* WipingMemoryResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    return upstream_->allocate(bytes, alignment);
}

void WipingMemoryResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    // The wipe has to come first, since the block may not be touched after it is released.
    wipeSecret(p, bytes);
    upstream_->deallocate(p, bytes, alignment);
}

bool WipingMemoryResource::do_is_equal(const std::pmr::memory_resource& other) const noexcept {
    return this == &other;
}

}  // namespace lumorra::core
