#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>

namespace lumorra::core {

// Overwrites memory that held a secret with zeros in a way the compiler keeps (OPENSSL_cleanse).
void wipeSecret(void* data, std::size_t size) noexcept;

template <class T>
void wipeSecret(std::span<T> values) noexcept {
    if (!values.empty()) wipeSecret(static_cast<void*>(values.data()), values.size_bytes());
}

// Wipes a container that holds a secret (its elements, not its spare capacity) when the scope ends, on
// every way out.
template <class Container>
struct WipedAtScopeEnd {
    Container& values;
    ~WipedAtScopeEnd() { wipeSecret(std::span(values.data(), values.size())); }
};

// The memory of buffers that hold a secret (std::pmr containers over it): every block is overwritten
// with zeros before it goes back to `upstream`, also the old block of a container that grows, so
// no copy of the secret stays in freed memory.
class WipingMemoryResource final : public std::pmr::memory_resource {
public:
    explicit WipingMemoryResource(std::pmr::memory_resource* upstream = std::pmr::new_delete_resource()) noexcept
        : upstream_(upstream) {}

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    std::pmr::memory_resource* upstream_;
};

}  // namespace lumorra::core
