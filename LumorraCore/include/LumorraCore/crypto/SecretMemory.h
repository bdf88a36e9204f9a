#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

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

// An allocator whose blocks are overwritten with zeros before they are freed, also the old block of a
// container that grows. Stateless, so copies of a container keep it (a std::pmr resource would not
// follow a copy).
template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipeSecret(static_cast<void*>(p), n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

// Bytes of a secret (key material, a record that holds one): no copy stays behind in freed memory.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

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
