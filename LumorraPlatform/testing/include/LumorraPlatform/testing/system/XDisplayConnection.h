#pragma once

#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace lumorra::testing {

// A test's own X client connection, opened and closed one at a time with every other connection of
// the process: the X extension libraries keep per-display lists that an open or close on one thread
// corrupts while another thread opens or closes its own.
struct XDisplayCloser {
    void operator()(Display* display) const;
};
using XDisplayConnection = std::unique_ptr<Display, XDisplayCloser>;

// Empty when the server does not answer.
XDisplayConnection openXDisplay(const std::string& name);

}  // namespace lumorra::testing
