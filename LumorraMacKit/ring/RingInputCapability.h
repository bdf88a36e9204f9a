#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraMacKit/server/NativeJSON.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The one lease on the text field that had the focus when a ring recording began: taken at capture,
// released when the recording may be inserted, spent by exactly one insertion. Calls name the lease by
// its scope (account, id, connection) and, after capture, by its token. Failures are NativeFailure with
// the codes below. Main context only.
class RingInputCapability : public std::enable_shared_from_this<RingInputCapability> {
public:
    static constexpr std::string_view staleCode = "ring_target_stale";
    static constexpr std::string_view changedCode = "ring_target_changed";
    static constexpr std::string_view accessibilityCode = "ring_accessibility";
    static constexpr double freshnessSeconds = 150;
    static constexpr std::size_t maximumTextBytes = 16384;

    // One captured field.
    struct Target {
        // True while the field still has the focus and has not changed.
        std::function<bool()> current;
        // Writes the text; the check says whether the lease still stands. Answers the outcome word.
        std::function<core::asio::awaitable<std::string>(std::string text, std::function<bool()> stillCurrent)>
            insert;
        // Stops watching; `current` is false from then on.
        std::function<void()> close;
    };

    struct Ports {
        // The field that has the focus now; throws NativeFailure when it cannot be captured.
        std::function<Target()> resolve;
        // Monotonic seconds.
        std::function<double()> now;
    };

    struct Lease {
        core::Uuid token;
        std::string account;
        std::string id;
        std::string connection;
        double created = 0;
        Target target;
        bool released = false;
        bool inserting = false;
    };

    static std::shared_ptr<RingInputCapability> make(Ports ports, core::Random& random = core::systemRandom());

    RingInputCapability(const RingInputCapability&) = delete;
    RingInputCapability& operator=(const RingInputCapability&) = delete;

    void configure(std::optional<std::string> account);
    NativeJSON capture(const NativeJSON& params);
    NativeJSON release(const NativeJSON& params);
    core::asio::awaitable<NativeJSON> insert(NativeJSON params);
    NativeJSON cancel(const NativeJSON& params);

    const std::optional<std::string>& account() const noexcept { return account_; }
    const std::optional<Lease>& lease() const noexcept { return lease_; }

private:
    struct Scope {
        std::string account;
        std::string id;
        std::string connection;
    };

    RingInputCapability(Ports ports, core::Random& random) : ports_(std::move(ports)), random_(random) {}

    Scope scope(const NativeJSON& params) const;
    Lease matching(const NativeJSON& params);
    // Closes the live lease's target and drops the lease.
    void dropLease();
    bool stillCurrent(const core::Uuid& token, const std::string& account) const;

    Ports ports_;
    core::Random& random_;
    std::optional<std::string> account_;
    std::optional<Lease> lease_;
};

}  // namespace lumorra::mackit
