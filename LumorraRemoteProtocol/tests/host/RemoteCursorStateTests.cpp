#include "LumorraRemoteProtocol/host/RemoteCursorState.h"

#include "LumorraRemoteProtocol/wire/RemoteWireError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using lumorra::core::JsonReader;
using lumorra::core::JsonReadError;
using lumorra::protocol::RemoteCursorState;
using lumorra::protocol::RemoteInputReceipt;
using lumorra::protocol::RemotePoint;
using lumorra::protocol::RemoteWireError;

namespace {

RemoteCursorState valid() { return {7, "69733382", 0.25, 0.75, 2560, 1440, true, "ibeam"}; }

// "ok" or the wire code of the error.
std::string validation(const RemoteCursorState& state) {
    try {
        state.validate();
        return "ok";
    } catch (const RemoteWireError& e) {
        return e.code();
    }
}

RemoteCursorState decoded(const nlohmann::json& object) { return RemoteCursorState::fromJson(JsonReader(object)); }

}  // namespace

TEST(RemoteCursorState, ValidateBounds) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::string threeByteCharacters;
    for (int i = 0; i < 22; ++i) threeByteCharacters += "\xE2\x82\xAC";  // 22 characters, 66 bytes
    const struct {
        const char* name;
        std::function<void(RemoteCursorState&)> change;
        std::string expected;
    } cases[] = {
        {"as built", [](RemoteCursorState&) {}, "ok"},
        {"sequence 0", [](RemoteCursorState& s) { s.sequence = 0; }, "invalid_wire_value"},
        {"receipt sequence 0", [](RemoteCursorState& s) { s.inputReceipt = RemoteInputReceipt{0, 3}; }, "invalid_wire_value"},
        {"receipt epoch 0", [](RemoteCursorState& s) { s.inputReceipt = RemoteInputReceipt{4, 0}; }, "ok"},
        {"display id empty", [](RemoteCursorState& s) { s.displayId.clear(); }, "invalid_wire_value"},
        {"display id 64 bytes", [](RemoteCursorState& s) { s.displayId = std::string(64, 'd'); }, "ok"},
        {"display id 65 bytes", [](RemoteCursorState& s) { s.displayId = std::string(65, 'd'); }, "invalid_wire_value"},
        {"display id 66 bytes in 22 characters", [&](RemoteCursorState& s) { s.displayId = threeByteCharacters; },
         "invalid_wire_value"},
        {"x 0", [](RemoteCursorState& s) { s.normalizedX = 0; }, "ok"},
        {"x 1", [](RemoteCursorState& s) { s.normalizedX = 1; }, "ok"},
        {"x 1.0000001", [](RemoteCursorState& s) { s.normalizedX = 1.0000001; }, "invalid_wire_value"},
        {"x -0.0001", [](RemoteCursorState& s) { s.normalizedX = -0.0001; }, "invalid_wire_value"},
        {"x NaN", [=](RemoteCursorState& s) { s.normalizedX = kNaN; }, "invalid_wire_value"},
        {"y 1.0000001", [](RemoteCursorState& s) { s.normalizedY = 1.0000001; }, "invalid_wire_value"},
        {"y infinite", [=](RemoteCursorState& s) { s.normalizedY = kInf; }, "invalid_wire_value"},
        {"width 16384", [](RemoteCursorState& s) { s.logicalWidth = 16384; }, "ok"},
        {"width 16384.5", [](RemoteCursorState& s) { s.logicalWidth = 16384.5; }, "invalid_wire_value"},
        {"width 0", [](RemoteCursorState& s) { s.logicalWidth = 0; }, "invalid_wire_value"},
        {"width 0.5", [](RemoteCursorState& s) { s.logicalWidth = 0.5; }, "ok"},
        {"height NaN", [=](RemoteCursorState& s) { s.logicalHeight = kNaN; }, "invalid_wire_value"},
        {"height -1", [](RemoteCursorState& s) { s.logicalHeight = -1; }, "invalid_wire_value"},
        {"invisible with an unknown empty kind", [](RemoteCursorState& s) { s.isVisible = false; s.kind.clear(); }, "ok"},
    };
    for (const auto& c : cases) {
        RemoteCursorState state = valid();
        c.change(state);
        EXPECT_EQ(validation(state), c.expected) << c.name;
    }
}

TEST(RemoteCursorState, EmptyKindBecomesArrowWhereverAStateIsMade) {
    EXPECT_EQ(RemoteCursorState(1, "1", 0, 0, 1, 1, true, "").kind, "arrow");
    EXPECT_EQ(valid().withKind("").kind, "arrow");
    EXPECT_EQ(valid().withKind("zoomIn").kind, "zoomIn");
    EXPECT_EQ(valid().withKind("pointingHand"), (RemoteCursorState{7, "69733382", 0.25, 0.75, 2560, 1440, true, "pointingHand"}));

    RemoteCursorState emptyKind = valid();
    emptyKind.kind.clear();
    const RemoteCursorState acknowledged = emptyKind.acknowledging({12, 3});
    EXPECT_EQ(acknowledged.kind, "arrow");
    EXPECT_EQ(acknowledged.inputReceipt, (RemoteInputReceipt{12, 3}));
    EXPECT_EQ(valid().acknowledging({12, 3}).kind, "ibeam");
}

TEST(RemoteCursorState, JsonKindIsOptionalAndKeptAsWritten) {
    nlohmann::json object = valid().toJson();
    EXPECT_EQ(object["kind"], "ibeam");
    EXPECT_FALSE(object.contains("inputReceipt"));

    const struct {
        const char* name;
        nlohmann::json kind;  // a discarded value removes the key
        std::string expected;
    } cases[] = {
        {"missing", nlohmann::json(nlohmann::json::value_t::discarded), "arrow"},
        {"null", nullptr, "arrow"},
        {"empty", "", "arrow"},
        {"unknown", "Zoom In", "Zoom In"},
        {"named", "crosshair", "crosshair"},
    };
    for (const auto& c : cases) {
        nlohmann::json input = object;
        if (c.kind.is_discarded()) input.erase("kind");
        else input["kind"] = c.kind;
        EXPECT_EQ(decoded(input).kind, c.expected) << c.name;
    }
}

TEST(RemoteCursorState, JsonRoundTripsTheReceiptAndRequiresEveryOtherKey) {
    const RemoteCursorState acknowledged = valid().acknowledging({9, 2});
    const nlohmann::json object = acknowledged.toJson();
    EXPECT_EQ(object["inputReceipt"], (nlohmann::json{{"sequence", 9}, {"epoch", 2}}));
    EXPECT_EQ(decoded(object), acknowledged);

    for (const char* key : {"sequence", "displayId", "normalizedX", "normalizedY", "logicalWidth", "logicalHeight",
                            "isVisible"}) {
        nlohmann::json input = object;
        input.erase(key);
        EXPECT_THROW(decoded(input), JsonReadError) << key;
    }
    nlohmann::json wrongType = object;
    wrongType["isVisible"] = 1;
    EXPECT_THROW(decoded(wrongType), JsonReadError);
    nlohmann::json receiptWithoutEpoch = object;
    receiptWithoutEpoch["inputReceipt"].erase("epoch");
    EXPECT_THROW(decoded(receiptWithoutEpoch), JsonReadError);
}

TEST(RemoteCursorState, RemotePointScalesWithoutClamping) {
    RemoteCursorState state = valid();
    EXPECT_EQ(state.remotePoint({1920, 1080}), (RemotePoint{480, 810}));
    state.normalizedX = 1.5;
    EXPECT_EQ(state.remotePoint({100, 100}), (RemotePoint{150, 75}));
}
