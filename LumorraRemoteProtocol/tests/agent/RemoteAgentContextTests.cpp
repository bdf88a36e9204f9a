/*
 * Checks the context that ties an agent engine to a device, display and terminal surface, along
 * with some helpers used beside it. Most tests start from a minimal valid context or from one with
 * candidate engines, change a little and compare the outcome. A context passes through several
 * states: it may list candidates, carry a session, or report a failed resolution, and validation
 * refuses mixtures of these. The later tests cover narrowing the candidates, filtering for a
 * client and comparing two contexts, and then session evidence, layout offsets and engine texts.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentContext.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentEntryLayout.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentSessionEvidence.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace lumorra::protocol {
namespace {

using testing::readBack;
using testing::readJson;
using testing::thrownCode;
using Engine = RemoteAgentEngine;

constexpr const char* kUuid = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Sets just the members a context cannot do without; the optional ones stay absent, so a test adds
// only what it is about.
RemoteAgentContext plain() { return {.engine = Engine::claude, .sourceDeviceId = "device", .displayId = "1", .surfaceId = "/dev/ttys004"}; }

// Each row applies its change to a fresh plain context, so rows do not affect one another and a
// failure points to the members set in that row.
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
             // The engine of a context must itself be one of its candidates; here codex is not
             // among claude and grok.
             c.engine = Engine::codex;
             c.candidateEngines = {{Engine::claude, Engine::grok}};
         },
         false},
        {"repeated candidate", [](auto& c) { c.candidateEngines = {{Engine::claude, Engine::claude}}; }, false},
        {"no candidates", [](auto& c) { c.candidateEngines = std::vector<Engine>{}; }, false},
        {"six candidates", [](auto& c) { c.candidateEngines = {{Engine::claude, Engine::codex, Engine::cursor, Engine::grok, Engine::computer, Engine::claude}}; }, false},
        {"candidates and a session",
         [](auto& c) {
             // Candidates mean that the engine is still open, so neither a session nor a
             // resolution id may stand beside them.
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
             // A failure has to name the resolution it belongs to; the rows after this one leave
             // the id out or give one that is no UUID.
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
             // Even with a proper resolution id, a failure cannot be combined with a session, nor
             // with candidates in the next row.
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
             // A resolution id without a failure may go together with a session, unlike a failure
             // or a candidate list.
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
             // Zero and false are present values here, not absent ones, and neither makes the
             // context invalid.
             c.observationSequence = 0;
             c.canBindSession = false;
         },
         true},
    };
    for (const auto& c : cases) {
        RemoteAgentContext context = plain();
        c.change(context);
        // An empty code means that validate threw nothing; the invalid rows all share one code, so
        // the row name has to tell them apart.
        EXPECT_EQ(thrownCode([&] { context.validate(); }), c.valid ? "" : "invalid_wire_value") << c.name;
    }
}

// Optional members that are not set must be missing from the JSON altogether, not written as null.
TEST(RemoteAgentContext, JsonLeavesOutAbsentMembers) {
    EXPECT_EQ(plain().toJson(),
              nlohmann::json::parse(R"({"engine":"claude","sourceDeviceId":"device","displayId":"1","surfaceId":"/dev/ttys004"})"));
    RemoteAgentContext full = plain();
    full.engine = Engine::grok;
    full.observationSequence = 7;
    full.candidateEngines = {{Engine::grok, Engine::claude}};
    full.canBindSession = true;
    EXPECT_EQ(readBack(full), full);
    // The candidates are cleared before the failure is set, because validation refuses the two
    // together.
    full.candidateEngines.reset();
    full.resolutionFailure = RemoteAgentResolutionFailure::sendFailed;
    full.resolutionId = kUuid;
    EXPECT_EQ(full.toJson()["resolutionFailure"], "sendFailed");
    EXPECT_EQ(readBack(full), full);
}

// A null optional counts as absent and an unknown key is skipped, so the first text equals the
// plain context. The rest tell three faults apart: an unknown enumeration text is corrupted data,
// a number for displayId is a type mismatch, and a missing displayId is a key not found.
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

// Builds a context whose engine is the first candidate, as validation needs the engine to be in
// the list. The list must not be empty, since front() on an empty vector is undefined.
RemoteAgentContext candidates(std::vector<Engine> engines) {
    RemoteAgentContext context = plain();
    // Has to come before the move on the next line, which empties the list.
    context.engine = engines.front();
    context.candidateEngines = std::move(engines);
    context.observationSequence = 9;
    context.canBindSession = true;
    return context;
}

TEST(RemoteAgentContext, IdJoinsDeviceEngineAndSurface) {
    RemoteAgentContext context = plain();
    EXPECT_EQ(context.id(), "device|claude|/dev/ttys004");
    EXPECT_FALSE(context.isTerminalCandidate());
    context.engine = Engine::computer;
    // The engine is part of the id, so two engines on the same surface get different ids.
    EXPECT_EQ(context.id(), "device|computer|/dev/ttys004");
    // A single candidate is enough to count as a terminal candidate; it is the list that matters,
    // not a choice between several.
    EXPECT_TRUE(candidates({Engine::grok}).isTerminalCandidate());
}

// The two flags work separately: computer support does not let candidates through, and candidate
// support does not let the computer engine through. A plain claude context needs neither. What is
// let through comes back unchanged, and the rest gives nullopt.
TEST(RemoteAgentContext, ForClientDropsWhatTheControllerCannotShow) {
    RemoteAgentContext computer = plain();
    computer.engine = Engine::computer;
    const RemoteAgentContext candidate = candidates({Engine::claude, Engine::grok});
    const struct {
        const char* name;
        RemoteAgentContext context;
        bool terminalCandidates;
        bool computer;
        bool shown;
    } cases[] = {
        {"computer without computer support", computer, true, false, false},
        {"computer with computer support", computer, false, true, true},
        {"candidates with only computer support", candidate, false, true, false},
        {"candidates with candidate support", candidate, true, false, true},
        {"plain claude with neither", plain(), false, false, true},
    };
    for (const auto& c : cases) {
        const auto shown = c.context.forClient(c.terminalCandidates, c.computer);
        EXPECT_EQ(shown.has_value(), c.shown) << c.name;
        if (shown) {
            EXPECT_EQ(*shown, c.context) << c.name;
        }
    }
}

TEST(RemoteAgentContext, SelectingACandidateLeavesOnlyThatEngine) {
    RemoteAgentContext context = candidates({Engine::claude, Engine::grok});
    // A failure and its id are added to the candidates to show that selecting clears them;
    // validation would refuse this mixture.
    context.resolutionFailure = RemoteAgentResolutionFailure::busy;
    context.resolutionId = kUuid;
    const auto grok = context.selectingCandidate(Engine::grok);
    ASSERT_TRUE(grok);
    // Starts from the plain context, so candidates, failure and resolution id are expected to be
    // absent, while the observation sequence and the bind flag are carried over.
    RemoteAgentContext expected = plain();
    expected.engine = Engine::grok;
    expected.observationSequence = 9;
    expected.canBindSession = true;
    EXPECT_EQ(*grok, expected);
    // An engine that was not offered gives no result, and a context without candidates offers
    // none, not even its own engine.
    EXPECT_EQ(context.selectingCandidate(Engine::codex), std::nullopt);
    EXPECT_EQ(plain().selectingCandidate(Engine::claude), std::nullopt);
}

TEST(RemoteAgentContext, WithCandidatesNarrowsInTheGivenOrder) {
    const RemoteAgentContext context = candidates({Engine::claude, Engine::grok});
    const auto narrowed = context.withCandidates({Engine::grok, Engine::claude});
    ASSERT_TRUE(narrowed);
    // The engine follows the new list: grok now comes first and replaces claude, though both
    // remain candidates.
    EXPECT_EQ(narrowed->engine, Engine::grok);
    EXPECT_EQ(narrowed->candidateEngines, (std::vector<Engine>{Engine::grok, Engine::claude}));
    EXPECT_EQ(narrowed->observationSequence, 9u);
    EXPECT_EQ(narrowed->canBindSession, true);
    EXPECT_EQ(context.withCandidates({Engine::grok})->candidateEngines, std::vector<Engine>{Engine::grok});
    EXPECT_EQ(context.withCandidates({Engine::codex}), std::nullopt);
    // One engine outside the original list refuses the whole request; it is not filtered out to
    // leave grok.
    EXPECT_EQ(context.withCandidates({Engine::grok, Engine::codex}), std::nullopt);
    // An empty list is refused too, so narrowing cannot leave a context with no candidates.
    EXPECT_EQ(context.withCandidates({}), std::nullopt);
    EXPECT_EQ(plain().withCandidates({Engine::claude}), std::nullopt);
}

// The base already has a sequence, candidates and a bind flag, so each row changes a value that is
// present or adds one that was absent. The order of candidates counts as part of the presentation,
// even with the same engines in it.
TEST(RemoteAgentContext, SamePresentationIgnoresSequenceFailureAndResolutionIdOnly) {
    const RemoteAgentContext base = candidates({Engine::claude, Engine::grok});
    const struct {
        const char* name;
        std::function<void(RemoteAgentContext&)> change;
        bool same;
    } cases[] = {
        {"observation sequence", [](auto& c) { c.observationSequence = 10; }, true},
        {"failure", [](auto& c) { c.resolutionFailure = RemoteAgentResolutionFailure::busy; }, true},
        {"resolution id", [](auto& c) { c.resolutionId = kUuid; }, true},
        {"engine", [](auto& c) { c.engine = Engine::grok; }, false},
        {"device", [](auto& c) { c.sourceDeviceId = "other"; }, false},
        {"display", [](auto& c) { c.displayId = "2"; }, false},
        {"surface", [](auto& c) { c.surfaceId = "/dev/ttys005"; }, false},
        {"session", [](auto& c) { c.sessionId = "s"; }, false},
        {"candidate order", [](auto& c) { c.candidateEngines = {{Engine::grok, Engine::claude}}; }, false},
        {"bind flag", [](auto& c) { c.canBindSession.reset(); }, false},
    };
    for (const auto& c : cases) {
        RemoteAgentContext changed = base;
        c.change(changed);
        EXPECT_EQ(base.hasSamePresentation(changed), c.same) << c.name;
        // Asked the other way round as well, because the comparison has to be symmetric.
        EXPECT_EQ(changed.hasSamePresentation(base), c.same) << c.name;
    }
}

// A match needs both times, a finite registration and a start above zero that is not later than
// it. So 100 against 99.5 matches and equal times do too, but 99 against 100 does not. A start of
// 0 is refused even though it is earlier than 100.
TEST(RemoteAgentSessionEvidence, ARecordBelongsOnlyToAProcessStartedNoLater) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> registeredAt;
        std::optional<double> startedAt;
        bool matches;
    } cases[] = {
        {100, 100, true}, {100, 99.5, true},  {99, 100, false},       {100, 0, false},    {0, 0, false},
        {100, -1, false}, {std::nullopt, 100, false}, {100, std::nullopt, false}, {nan, 100, false},
        {infinity, 100, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteAgentSessionEvidence::matchesProcess(c.registeredAt, c.startedAt), c.matches)
            << c.registeredAt.value_or(-99) << " " << c.startedAt.value_or(-99);
}

// The offset is negative and grows with the side inset: 44 gives -(44 + 12) = -56, and an inset of
// 0 still leaves -12. With the landscape flag set, 44 gives -112, twice the first value.
TEST(RemoteAgentEntryLayout, OffsetMovesInByTheSideAndInLandscape) {
    EXPECT_DOUBLE_EQ(RemoteAgentEntryLayout::horizontalOffset(44, false), -56);
    EXPECT_DOUBLE_EQ(RemoteAgentEntryLayout::horizontalOffset(44, true), -112);
    EXPECT_DOUBLE_EQ(RemoteAgentEntryLayout::horizontalOffset(0, false), -12);
}

TEST(RemoteAgentEngine, WireTextsAreTheCaseNames) {
    // Going through the shared list covers each engine in it, so an engine added there must also
    // be known in both directions.
    for (Engine engine : allRemoteAgentEngines) EXPECT_EQ(remoteAgentEngineFromWireText(toWireText(engine)), engine);
    EXPECT_EQ(toWireText(allRemoteAgentEngines.back()), "computer");
    // Wire texts are case-sensitive, and an unknown one gives nullopt here; it is the JSON reader
    // that turns it into an error.
    EXPECT_EQ(remoteAgentEngineFromWireText("Claude"), std::nullopt);
    EXPECT_EQ(remoteAgentResolutionFailureFromWireText("targetChanged"), RemoteAgentResolutionFailure::targetChanged);
    EXPECT_EQ(toWireText(RemoteAgentResolutionFailure::unconfirmed), "unconfirmed");
}

}  // namespace
}  // namespace lumorra::protocol
