#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumorra::protocol {
namespace {

using testing::readBack;
using testing::readJson;
using testing::thrownCode;
using Engine = RemoteAgentEngine;

constexpr const char* kUuid = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

RemoteAgentContext plain() { return {.engine = Engine::claude, .sourceDeviceId = "device", .displayId = "1", .surfaceId = "/dev/ttys004"}; }

TEST(RemoteAgentContextValidate, Rules) {
    const std::string zeroWidthJoiner = "\xE2\x80\x8D";
    const struct {
        const char* name;
        std::function<void(RemoteAgentContext&)> change;
        bool valid;
    } cases[] = {
        {"plain", [](auto&) {}, true},
        {"candidates holding the engine", [](auto& c) { c.candidateEngines = {{Engine::claude, Engine::grok}}; }, true},
        {"candidates without the engine",
         [](auto& c) {
             c.engine = Engine::codex;
             c.candidateEngines = {{Engine::claude, Engine::grok}};
         },
         false},
        {"repeated candidate", [](auto& c) { c.candidateEngines = {{Engine::claude, Engine::claude}}; }, false},
        {"no candidates", [](auto& c) { c.candidateEngines = std::vector<Engine>{}; }, false},
        {"six candidates", [](auto& c) { c.candidateEngines = {{Engine::claude, Engine::codex, Engine::cursor, Engine::grok, Engine::computer, Engine::claude}}; }, false},
        {"candidates and a session",
         [](auto& c) {
             c.candidateEngines = {{Engine::claude}};
             c.sessionId = "s";
         },
         false},
        {"candidates and a resolution id",
         [](auto& c) {
             c.candidateEngines = {{Engine::claude}};
             c.resolutionId = kUuid;
         },
         false},
        {"failure with its resolution id",
         [](auto& c) {
             c.resolutionFailure = RemoteAgentResolutionFailure::timedOut;
             c.resolutionId = kUuid;
         },
         true},
        {"failure without resolution id", [](auto& c) { c.resolutionFailure = RemoteAgentResolutionFailure::busy; }, false},
        {"failure with a resolution id that is no UUID",
         [](auto& c) {
             c.resolutionFailure = RemoteAgentResolutionFailure::busy;
             c.resolutionId = "x";
         },
         false},
        {"failure and a session",
         [](auto& c) {
             c.resolutionFailure = RemoteAgentResolutionFailure::busy;
             c.resolutionId = kUuid;
             c.sessionId = "s";
         },
         false},
        {"failure and candidates",
         [](auto& c) {
             c.resolutionFailure = RemoteAgentResolutionFailure::busy;
             c.resolutionId = kUuid;
             c.candidateEngines = {{Engine::claude}};
         },
         false},
        {"one-letter resolution id", [](auto& c) { c.resolutionId = "a"; }, false},
        {"upper-case resolution id", [](auto& c) { c.resolutionId = "6F9619FF-8B86-D011-B42D-00C04FC964FF"; }, true},
        {"answer with a session",
         [](auto& c) {
             c.resolutionId = kUuid;
             c.sessionId = "abc";
         },
         true},
        {"surface of 256 bytes", [](auto& c) { c.surfaceId = std::string(256, 's'); }, true},
        {"surface of 257 bytes", [](auto& c) { c.surfaceId = std::string(257, 's'); }, false},
        {"empty display", [](auto& c) { c.displayId = ""; }, false},
        {"device with a tab", [](auto& c) { c.sourceDeviceId = "dev\tice"; }, false},
        {"device with a zero-width joiner", [&](auto& c) { c.sourceDeviceId = "dev" + zeroWidthJoiner + "ice"; }, false},
        {"device of multi-byte letters", [](auto& c) { c.sourceDeviceId = "g\xC3\xA9r\xC3\xA4t"; }, true},
        {"device of ill-formed bytes", [](auto& c) { c.sourceDeviceId = "\xFF"; }, false},
        {"session \"new\"", [](auto& c) { c.sessionId = "new"; }, false},
        {"session \"New\"", [](auto& c) { c.sessionId = "New"; }, true},
        {"empty session", [](auto& c) { c.sessionId = ""; }, false},
        {"session of 257 bytes", [](auto& c) { c.sessionId = std::string(257, 'a'); }, false},
        {"session with a newline", [](auto& c) { c.sessionId = "a\nb"; }, false},
        {"observation and bind flag need no rule",
         [](auto& c) {
             c.observationSequence = 0;
             c.canBindSession = false;
         },
         true},
    };
    for (const auto& c : cases) {
        RemoteAgentContext context = plain();
        c.change(context);
        EXPECT_EQ(thrownCode([&] { context.validate(); }), c.valid ? "" : "invalid_wire_value") << c.name;
    }
}

TEST(RemoteAgentContext, JsonLeavesOutAbsentMembers) {
    EXPECT_EQ(plain().toJson(),
              nlohmann::json::parse(R"({"engine":"claude","sourceDeviceId":"device","displayId":"1","surfaceId":"/dev/ttys004"})"));
    RemoteAgentContext full = plain();
    full.engine = Engine::grok;
    full.observationSequence = 7;
    full.candidateEngines = {{Engine::grok, Engine::claude}};
    full.canBindSession = true;
    EXPECT_EQ(readBack(full), full);
    full.candidateEngines.reset();
    full.resolutionFailure = RemoteAgentResolutionFailure::sendFailed;
    full.resolutionId = kUuid;
    EXPECT_EQ(full.toJson()["resolutionFailure"], "sendFailed");
    EXPECT_EQ(readBack(full), full);
}

TEST(RemoteAgentContext, ReadingTakesNullAsAbsentAndRefusesUnknownTexts) {
    const auto read = readJson<RemoteAgentContext>;
    EXPECT_EQ(read(R"({"engine":"claude","sourceDeviceId":"device","displayId":"1","surfaceId":"/dev/ttys004",
                       "sessionId":null,"candidateEngines":null,"unknown":3})"),
              plain());
    EXPECT_EQ(thrownCode([&] { read(R"({"engine":"gemini","sourceDeviceId":"d","displayId":"1","surfaceId":"s"})"); }),
              "DecodingError.dataCorrupted");
    EXPECT_EQ(thrownCode([&] {
                  read(R"({"engine":"codex","sourceDeviceId":"d","displayId":"1","surfaceId":"s","resolutionFailure":"lost"})");
              }),
              "DecodingError.dataCorrupted");
    EXPECT_EQ(thrownCode([&] { read(R"({"engine":"codex","sourceDeviceId":"d","displayId":"1","surfaceId":"s","candidateEngines":["x"]})"); }),
              "DecodingError.dataCorrupted");
    EXPECT_EQ(thrownCode([&] { read(R"({"engine":"codex","sourceDeviceId":"d","displayId":1,"surfaceId":"s"})"); }),
              "DecodingError.typeMismatch");
    EXPECT_EQ(thrownCode([&] { read(R"({"engine":"codex","sourceDeviceId":"d","surfaceId":"s"})"); }), "DecodingError.keyNotFound");
}

TEST(RemoteAgentEngine, WireTextsAreTheCaseNames) {
    for (Engine engine : allRemoteAgentEngines) EXPECT_EQ(remoteAgentEngineFromWireText(toWireText(engine)), engine);
    EXPECT_EQ(toWireText(allRemoteAgentEngines.back()), "computer");
    EXPECT_EQ(remoteAgentEngineFromWireText("Claude"), std::nullopt);
    EXPECT_EQ(remoteAgentResolutionFailureFromWireText("targetChanged"), RemoteAgentResolutionFailure::targetChanged);
    EXPECT_EQ(toWireText(RemoteAgentResolutionFailure::unconfirmed), "unconfirmed");
}

}  // namespace
}  // namespace lumorra::protocol
