#pragma once

#include "LumorraPlatform/app/CodeSignatureCheck.h"

#include <functional>
#include <mutex>
#include <vector>

namespace lumorra::testing {

struct CodeSignatureCall {
    enum class Kind { verify, describe } kind;
    std::filesystem::path bundle;
    bool operator==(const CodeSignatureCall&) const = default;
};

// Says the signature the test sets (valid, with no description, by default) and records every
// question. Set the answers before the check runs.
class FakeCodeSignatureCheck final : public platform::CodeSignatureCheck {
public:
    bool valid = true;
    // Asked in place of `valid` when set; the bundle exists while it is asked, so a test may look into it.
    std::function<bool(const std::filesystem::path& bundle)> validFor;
    std::optional<std::string> describedAs;  // none: the description cannot be produced

    bool verifies(const std::filesystem::path& bundle) const override {
        record({CodeSignatureCall::Kind::verify, bundle});
        return validFor ? validFor(bundle) : valid;
    }
    std::optional<std::string> description(const std::filesystem::path& bundle) const override {
        record({CodeSignatureCall::Kind::describe, bundle});
        return describedAs;
    }
    std::vector<CodeSignatureCall> calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }

private:
    void record(CodeSignatureCall call) const {
        std::scoped_lock lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    mutable std::vector<CodeSignatureCall> calls_;
};

}  // namespace lumorra::testing
