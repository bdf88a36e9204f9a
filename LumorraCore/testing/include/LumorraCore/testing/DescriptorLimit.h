#pragma once

#include <sys/resource.h>

namespace lumorra::testing {

// Lowers the process's descriptor limit to the lowest free descriptor, so that the next call that needs
// one fails with EMFILE, as a server that has run out does; the limit comes back on `restore` or at the
// end of the scope. The sanitizers' runtime needs descriptors too: a test that uses this skips there.
class DescriptorLimit {
public:
    DescriptorLimit();
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    // Whether the limit was lowered (a test asserts it before it relies on EMFILE).
    bool exhausted() const { return exhausted_; }
    void restore();

private:
    rlimit saved_{};
    bool exhausted_ = false;
};

}  // namespace lumorra::testing
