/*
 * The constructor stores one identity, and runningProgram() returns it unchanged on every call, so
 * a test picks the signature once, at construction.
 */
#pragma once

#include "LumorraPlatform/app/CodeSigningFacts.h"

namespace lumorra::testing {

// Answers whatever signature the test gives it.
class FixedCodeSigningFacts final : public platform::CodeSigningFacts {
public:
    explicit FixedCodeSigningFacts(platform::CodeSigningIdentity identity = {}) : identity_(std::move(identity)) {}
    platform::CodeSigningIdentity runningProgram() const override { return identity_; }

private:
    platform::CodeSigningIdentity identity_;
};

}  // namespace lumorra::testing
