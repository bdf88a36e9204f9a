#pragma once

#include "LumorraPlatform/input/ListenTap.h"

#include <cstdint>
#include <mutex>

namespace lumorra::testing {

// A listen tap whose events the test plays with `emit`. It counts starts and stops, remembers the
// last mask, and refuses every start while `refuse` is set.
class ScriptedListenTap final : public platform::ListenTap {
public:
    std::optional<Stop> start(std::uint64_t mask, Handler handler) override;

    // Reports one event to the running tap's handler (the last started and not stopped); false when
    // none runs.
    bool emit(std::uint32_t type, std::int64_t userData = 0);

    bool refuse = false;
    int starts() const;
    int stops() const;
    std::uint64_t lastMask() const;

private:
    mutable std::mutex lock_;
    Handler handler_;
    int generation_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    std::uint64_t lastMask_ = 0;
};

}  // namespace lumorra::testing
