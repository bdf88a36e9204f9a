/*
 * Makes opening descriptors fail by lowering the soft limit to what is already in use, until
 * restored.
 */
#include "LumorraCore/testing/DescriptorLimit.h"

#include <unistd.h>

namespace lumorra::testing {

DescriptorLimit::DescriptorLimit() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    // dup returns the lowest free number, so all below it are taken: with 0 to 6 open it gives 7,
    // and a limit of 7 refuses the next one.
    const int lowestFree = ::dup(0);
    if (lowestFree < 0) return;
    ::close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    exhausted_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
}

DescriptorLimit::~DescriptorLimit() { restore(); }

void DescriptorLimit::restore() {
    if (exhausted_ && ::setrlimit(RLIMIT_NOFILE, &saved_) == 0) exhausted_ = false;
}

}  // namespace lumorra::testing
