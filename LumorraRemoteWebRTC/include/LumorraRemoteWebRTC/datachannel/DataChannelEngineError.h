#pragma once

#include "LumorraCore/errors/CaseError.h"

#include <string>
#include <string_view>

namespace lumorra::webrtc {

enum class DataChannelEngineFault {
    unknownChannel,  // no registered channel has the label, or opening a label already registered
    channelNotOpen,  // the registered channel is not open, or refused the message
    notConfigured,   // before a successful configure, or the WebRTC layer refused to make something
    closed,          // after close()
};

// The data-channel engine's own errors. The first two carry the channel's label; there is no text beyond
// the case name (description() is the name alone).
class DataChannelEngineError : public core::CaseError<DataChannelEngineError, DataChannelEngineFault> {
public:
    using Kind = DataChannelEngineFault;
    static constexpr std::string_view kTypeName = "DataChannelEngineError";
    static std::string_view caseName(Kind kind) noexcept;

    static DataChannelEngineError unknownChannel(std::string label) { return {Kind::unknownChannel, std::move(label)}; }
    static DataChannelEngineError channelNotOpen(std::string label) { return {Kind::channelNotOpen, std::move(label)}; }
    static DataChannelEngineError notConfigured() { return {Kind::notConfigured, {}}; }
    static DataChannelEngineError closed() { return {Kind::closed, {}}; }

    // The channel's label for unknownChannel and channelNotOpen; empty otherwise.
    const std::string& label() const noexcept { return label_; }

    std::string description() const override { return std::string(caseName(kind())); }

    friend bool operator==(const DataChannelEngineError& a, const DataChannelEngineError& b) noexcept {
        return a.kind() == b.kind() && a.label_ == b.label_;
    }

private:
    DataChannelEngineError(Kind kind, std::string label) : CaseError(kind, {}), label_(std::move(label)) {}

    std::string label_;
};

}  // namespace lumorra::webrtc
