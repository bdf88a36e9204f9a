#pragma once

#include "LumorraCore/errors/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The grok bridge's launch agent. Its pairing is written beforehand by the credential store. Calls
// run on the main thread and block until done.
class GrokBridgeLaunchAgentOperations {
public:
    // code() "Failure.<case>"; description() the case name, "bootstrapFailed(<code>)" with its code.
    class Failure : public core::Error {
    public:
        enum class Case { bootstrapFailed, executableNotInstallable, plistMissing };

        // Every case but bootstrapFailed, which carries its code.
        explicit Failure(Case which);
        static Failure bootstrapFailed(std::int32_t code);

        Case which() const noexcept { return case_; }
        std::int32_t bootstrapCode() const noexcept { return code_; }

        static std::string_view caseName(Case which) noexcept;
        std::string typeName() const override { return "Failure"; }
        std::string description() const override;

        friend bool operator==(const Failure& a, const Failure& b) noexcept {
            return a.case_ == b.case_ && a.code_ == b.code_;
        }

    private:
        Failure(Case which, std::int32_t code);

        Case case_;
        std::int32_t code_ = 0;
    };

    // The grok job runs the app's own wrapper; what the wrapper records of its owner.
    struct AppWrapper {
        std::optional<std::string> ownerAccountIdentifier;

        bool operator==(const AppWrapper&) const = default;
    };

    virtual ~GrokBridgeLaunchAgentOperations() = default;

    // Writes the grok wrapper and job and starts it.
    virtual void install() = 0;
    virtual void disconnect() = 0;
    virtual bool suspend(const std::string& accountIdentifier) = 0;
    virtual bool resume(const std::string& accountIdentifier) = 0;
    virtual void restart() = 0;
    // Whether a legacy grok launcher was moved onto the current launch form.
    virtual bool relaunchIfLegacy(bool appConnected) = 0;
    // None when no job of the wrapper's form is there (nothing loaded and, unless only loaded jobs
    // count, no job file) or another launcher runs it. Never fails.
    virtual std::optional<AppWrapper> appWrapperOwnership(bool loadedOnly) noexcept = 0;
};

}  // namespace lumorra::mackit
