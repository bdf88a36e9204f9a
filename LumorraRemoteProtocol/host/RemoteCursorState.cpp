#include "LumorraRemoteProtocol/host/RemoteCursorState.h"

#include "LumorraRemoteProtocol/host/RemoteCursorKind.h"
#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <cmath>

namespace lumorra::protocol {

namespace {

constexpr double kMaximumLogicalSide = 16'384;

std::string normalisedKind(std::string kind) {
    if (kind.empty()) return RemoteCursorKind::arrow().rawValue;
    return kind;
}

bool isUnitCoordinate(double value) noexcept { return std::isfinite(value) && value >= 0 && value <= 1; }
bool isLogicalSide(double value) noexcept { return std::isfinite(value) && value > 0 && value <= kMaximumLogicalSide; }

}  // namespace

RemoteCursorState::RemoteCursorState(std::uint64_t sequence, std::string displayId, double normalizedX,
                                     double normalizedY, double logicalWidth, double logicalHeight, bool isVisible,
                                     std::string kind, std::optional<RemoteInputReceipt> inputReceipt)
    : sequence(sequence),
      displayId(std::move(displayId)),
      normalizedX(normalizedX),
      normalizedY(normalizedY),
      logicalWidth(logicalWidth),
      logicalHeight(logicalHeight),
      isVisible(isVisible),
      kind(normalisedKind(std::move(kind))),
      inputReceipt(inputReceipt) {}

RemoteCursorState RemoteCursorState::withKind(std::string newKind) const {
    RemoteCursorState copy = *this;
    copy.kind = normalisedKind(std::move(newKind));
    return copy;
}

RemoteCursorState RemoteCursorState::acknowledging(const RemoteInputReceipt& receipt) const {
    RemoteCursorState copy = *this;
    copy.kind = normalisedKind(std::move(copy.kind));
    copy.inputReceipt = receipt;
    return copy;
}

RemotePoint RemoteCursorState::remotePoint(RemoteSize remotePixels) const noexcept {
    return {normalizedX * remotePixels.width, normalizedY * remotePixels.height};
}

void RemoteCursorState::validate() const {
    if (sequence == 0) throw RemoteWireError::invalidValue("cursor sequence is 0");
    if (inputReceipt && inputReceipt->sequence == 0) throw RemoteWireError::invalidValue("receipt sequence is 0");
    if (displayId.empty() || displayId.size() > 64) throw RemoteWireError::invalidValue("cursor displayId must be 1 to 64 bytes");
    if (!isUnitCoordinate(normalizedX) || !isUnitCoordinate(normalizedY))
        throw RemoteWireError::invalidValue("cursor position outside 0...1");
    if (!isLogicalSide(logicalWidth) || !isLogicalSide(logicalHeight))
        throw RemoteWireError::invalidValue("cursor logical size outside (0, 16384]");
}

nlohmann::json RemoteCursorState::toJson() const {
    nlohmann::json object{{"sequence", sequence},
                          {"displayId", displayId},
                          {"normalizedX", normalizedX},
                          {"normalizedY", normalizedY},
                          {"logicalWidth", logicalWidth},
                          {"logicalHeight", logicalHeight},
                          {"isVisible", isVisible},
                          {"kind", kind}};
    if (inputReceipt) object["inputReceipt"] = inputReceipt->toJson();
    return object;
}

RemoteCursorState RemoteCursorState::fromJson(const core::JsonReader& reader) {
    std::optional<RemoteInputReceipt> receipt;
    if (auto member = reader.optionalField("inputReceipt")) receipt = RemoteInputReceipt::fromJson(*member);
    return {reader.required<std::uint64_t>("sequence"),
            reader.required<std::string>("displayId"),
            reader.required<double>("normalizedX"),
            reader.required<double>("normalizedY"),
            reader.required<double>("logicalWidth"),
            reader.required<double>("logicalHeight"),
            reader.required<bool>("isVisible"),
            reader.optional<std::string>("kind").value_or(std::string()),
            receipt};
}

}  // namespace lumorra::protocol
