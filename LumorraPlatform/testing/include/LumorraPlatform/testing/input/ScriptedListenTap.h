#pragma once

#include "LumorraPlatform/input/ListenTap.h"

#include <cstdint>
#include <mutex>

namespace lumorra::testing {

// A listen tap whose events the test plays with `emit`. It counts starts, stops and the enables of the
// running tap, remembers the last mask, refuses every start while `refuse` is set and answers
// `access` to the preflight.
class ScriptedListenTap final : public platform::ListenTap {
public:
    bool preflight() override;
    std::optional<Running> start(std::uint64_t mask, Handler handler) override;

    // Reports one event to the running tap's handler (the last started and not stopped); false when
    // none runs.
    bool emit(std::uint32_t type, std::int64_t userData = 0, platform::InputPoint location = {});

    bool refuse = false;
    bool access = true;
    int starts() const;
    int stops() const;
    // Enables of a tap while it was the running one.
    int enables() const;
    std::uint64_t lastMask() const;

private:
    mutable std::mutex lock_;
    Handler handler_;
    int generation_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    int enables_ = 0;
    std::uint64_t lastMask_ = 0;
};

}  // namespace lumorra::testing
