/*
 * Holds either a receiver's report or a bare request in one variant, the form
 * RemoteVideoFeedbackCodec encodes and decodes.
 */
#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoReceiverFeedback.h"

#include <variant>

namespace lumorra::protocol {

// A receiver's report, or the sender's request for reports.
struct RemoteVideoFeedbackMessage {
    struct Report {
        RemoteVideoReceiverFeedback feedback;
        bool operator==(const Report&) const = default;
    };
    struct Request {
        bool operator==(const Request&) const = default;
    };

    // Report comes first, so a default-constructed message is a report with sequence 0, which is
    // below the valid minimum of 1.
    std::variant<Report, Request> value;

    static RemoteVideoFeedbackMessage report(RemoteVideoReceiverFeedback feedback) { return {Report{std::move(feedback)}}; }
    static RemoteVideoFeedbackMessage request() { return {Request{}}; }

    bool operator==(const RemoteVideoFeedbackMessage&) const = default;
};

}  // namespace lumorra::protocol
