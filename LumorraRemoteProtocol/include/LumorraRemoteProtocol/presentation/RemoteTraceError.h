/*
 * Tells an empty series from one with a non-finite sample by the error code, which also decides
 * equality.
 */
#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>

namespace lumorra::protocol {

// A series of samples that cannot be summarised.
class RemoteTraceError : public core::Error {
public:
    // "no_metric_samples"
    static RemoteTraceError noSamples();
    // "non_finite_metric_sample"
    static RemoteTraceError nonFiniteSample();

    std::string typeName() const override { return "RemoteTraceError"; }
    std::string description() const override;

    // Only the codes are compared, so a difference in description would not make two errors
    // unequal.
    friend bool operator==(const RemoteTraceError& a, const RemoteTraceError& b) noexcept {
        return a.code() == b.code();
    }

private:
    using core::Error::Error;
};

}  // namespace lumorra::protocol
