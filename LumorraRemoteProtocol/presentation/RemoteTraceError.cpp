/*
 * Builds trace errors from fixed codes and derives the description from the code, where anything
 * but no_metric_samples reads as nonFiniteSample.
 */
#include "LumorraRemoteProtocol/presentation/RemoteTraceError.h"

namespace lumorra::protocol {

RemoteTraceError RemoteTraceError::noSamples() { return RemoteTraceError("no_metric_samples"); }

RemoteTraceError RemoteTraceError::nonFiniteSample() { return RemoteTraceError("non_finite_metric_sample"); }

std::string RemoteTraceError::description() const {
    return code() == "no_metric_samples" ? "noSamples" : "nonFiniteSample";
}

}  // namespace lumorra::protocol
