#pragma once

#include "LumorraPlatform/input/SecureInputProbe.h"

#include <atomic>

namespace lumorra::testing {

// A secure-input probe answering what the test sets; it counts the probes.
class ScriptedSecureInputProbe final : public platform::SecureInputProbe {
public:
    bool secureInputEnabled() override {
        ++probes;
        return enabled.load();
    }

    std::atomic<bool> enabled{false};
    std::atomic<int> probes{0};
};

}  // namespace lumorra::testing
