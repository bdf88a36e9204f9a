/*
 * Exempts an object from leak reports under AddressSanitizer and does nothing in other builds.
 */
#include "LumorraCore/testing/Sanitizers.h"

#if defined(LUMORRA_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace lumorra::testing {

void ignoreLeak(const void* object) {
#if defined(LUMORRA_ADDRESS_SANITIZER)
    __lsan_ignore_object(object);
#else
    (void)object;
#endif
}

}  // namespace lumorra::testing
