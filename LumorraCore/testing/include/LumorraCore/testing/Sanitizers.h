#pragma once

// Whether this build carries the address sanitizer: g++ says so with a macro, clang through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define LUMORRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORRA_ADDRESS_SANITIZER 1
#endif
#endif

namespace lumorra::testing {

#if defined(LUMORRA_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Leaves the object (and what only it reaches) out of the leak check at the process's end: for a
// process that ends on purpose while it still holds something, as a forked child does.
void ignoreLeak(const void* object);

}  // namespace lumorra::testing
