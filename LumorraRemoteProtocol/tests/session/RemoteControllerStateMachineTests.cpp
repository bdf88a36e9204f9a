/*
 * Checks the controller state machine against a full grid of states and events, then the flags
 * derived from each state. Each cell starts a new machine in the row's state, applies one event
 * and expects either the named next state or a refusal that leaves the state untouched. The
 * expected values are written out by hand, so a changed transition has to be changed here too.
 */
#include "LumorraRemoteProtocol/session/RemoteControllerStateMachine.h"

#include "LumorraRemoteProtocol/session/RemoteControllerStateError.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using testing::thrownCode;
using S = RemoteControllerState;
using Ev = RemoteControllerEvent;

// Null cannot be mistaken for a case name, so the grid can mark refusals with it.
constexpr const char* E = nullptr;  // refused
const std::string kEarlierReason = "remote_transport_closed";
const std::string kNewReason = "remote_video_first_frame_timeout";

// The position of an event here is its column in the grid. Reordering this list without reordering
// each row would test the wrong pairs.
const std::array<Ev, 13> kEvents{
    Ev::request(),        Ev::authorizationRequired(), Ev::beginSignaling(), Ev::transportConnecting(),
    Ev::mediaVisible(),   Ev::controlReady(),          Ev::controlUnavailable(), Ev::connectionLost(),
    Ev::transportRecovered(), Ev::retry(),             Ev::end(),            Ev::didEnd(),
    Ev::fail(kNewReason),
};

// A row written with fewer than 13 entries still compiles, and the missing ones become null, which
// reads as refused.
struct Row {
    S state;
    std::array<const char*, 13> next;  // case names, in the order of kEvents
};

// Some cells are easy to get wrong. An unavailable control in viewing is accepted and stays in
// viewing. Recovery from reconnecting leads to viewing and not to controlling, so control has to
// be reported ready again. Once ending, even a failure is refused and only didEnd moves on.
const std::vector<Row> kGrid{
    {S::idle(), {"requesting", E, E, E, E, E, E, E, E, E, E, E, "failed"}},
    {S::requesting(), {E, "awaitingAuthorization", "signaling", E, E, E, E, "reconnecting", E, E, "ending", E, "failed"}},
    {S::awaitingAuthorization(), {E, E, "signaling", E, E, E, E, "reconnecting", E, E, "ending", E, "failed"}},
    {S::signaling(), {E, E, E, "connecting", E, E, E, "reconnecting", E, E, "ending", E, "failed"}},
    {S::connecting(), {E, E, E, E, "viewing", E, E, "reconnecting", E, E, "ending", E, "failed"}},
    {S::viewing(), {E, E, E, E, E, "controlling", "viewing", "reconnecting", E, E, "ending", E, "failed"}},
    {S::controlling(), {E, E, E, E, E, E, "viewing", "reconnecting", E, E, "ending", E, "failed"}},
    {S::reconnecting(), {E, E, "signaling", E, E, E, E, E, "viewing", E, "ending", E, "failed"}},
    {S::ending(), {E, E, E, E, E, E, E, E, E, E, E, "ended", E}},
    {S::ended(), {"requesting", E, E, E, E, E, E, E, E, E, E, E, E}},
    {S::failed(kEarlierReason), {E, E, E, E, E, E, E, E, E, "requesting", "ending", E, "failed"}},
};

TEST(RemoteControllerStateMachine, EveryCellOfTheGrid) {
    // Ties the number of rows to the number of alternatives in the state variant, so a new state
    // stops the test here until it gets a row.
    ASSERT_EQ(kGrid.size(), std::variant_size_v<decltype(S::value)>);
    for (const Row& row : kGrid) {
        for (std::size_t i = 0; i < kEvents.size(); ++i) {
            SCOPED_TRACE(std::string(row.state.caseName()) + " + " + std::string(kEvents[i].caseName()));
            // A new machine for each cell keeps one transition from influencing the next.
            RemoteControllerStateMachine machine{row.state};
            const std::string code = thrownCode([&] { machine.apply(kEvents[i]); });
            // This compares pointers, which is enough because the refused mark is null and the
            // case names are not.
            if (row.next[i] == E) {
                EXPECT_EQ(code, "invalid_controller_transition");
                EXPECT_EQ(machine.state, row.state);  // a failure keeps its reason
                continue;
            }
            EXPECT_EQ(code, "");
            EXPECT_EQ(machine.state.caseName(), row.next[i]);
            // The failed row starts with an earlier reason, so this also proves that a second
            // failure replaces the reason. Case names alone would not show that.
            if (machine.state.is<S::Failed>()) {
                EXPECT_EQ(machine.state, S::failed(kNewReason));
            }
        }
    }
}

// The event's payload matters as well as its kind: failing from idle works with a reason in the
// grid above but is refused with an empty one, and an already failed state keeps its old reason.
TEST(RemoteControllerStateMachine, FailWithAnEmptyReasonIsRefusedEverywhere) {
    for (const Row& row : kGrid) {
        RemoteControllerStateMachine machine{row.state};
        EXPECT_EQ(thrownCode([&] { machine.apply(Ev::fail("")); }), "invalid_controller_transition")
            << row.state.caseName();
        EXPECT_EQ(machine.state, row.state);
    }
}

TEST(RemoteControllerState, DerivedFlags) {
    using K = RemoteSessionStatusKind;
    struct Expected {
        S state;
        bool showsProgress;
        K status;
        bool allowsInput;
    };
    // Viewing and controlling are both live, and input is what tells them apart. Reconnecting and
    // ending count as progress, while ended and failed each have a status of their own and show no
    // progress.
    const std::vector<Expected> table{
        {S::idle(), false, K::idle, false},
        {S::requesting(), true, K::progress, false},
        {S::awaitingAuthorization(), true, K::progress, false},
        {S::signaling(), true, K::progress, false},
        {S::connecting(), true, K::progress, false},
        {S::viewing(), false, K::live, false},
        {S::controlling(), false, K::live, true},
        {S::reconnecting(), true, K::progress, false},
        {S::ending(), true, K::progress, false},
        {S::ended(), false, K::ended, false},
        {S::failed("x"), false, K::failed, false},
    };
    for (const Expected& e : table) {
        EXPECT_EQ(e.state.showsProgress(), e.showsProgress) << e.state.caseName();
        EXPECT_EQ(e.state.statusKind(), e.status) << e.state.caseName();
        EXPECT_EQ(e.state.allowsInput(), e.allowsInput) << e.state.caseName();
    }
}

// The case name leaves the reason out, so two failures can share a name and still be unequal. Code
// that needs the reason must compare whole states.
TEST(RemoteControllerState, EqualityIncludesTheFailureReason) {
    EXPECT_EQ(S::failed("a"), S::failed("a"));
    EXPECT_NE(S::failed("a"), S::failed("b"));
    EXPECT_NE(Ev::fail("a"), Ev::fail("b"));
    EXPECT_EQ(S::failed("a").caseName(), "failed");
    EXPECT_EQ(Ev::fail("a").caseName(), "fail");
    const auto error = RemoteControllerStateError::invalidTransition();
    EXPECT_EQ(error, RemoteControllerStateError::invalidTransition());
    EXPECT_EQ(error.typeName(), "RemoteControllerStateError");
}

}  // namespace
}  // namespace lumorra::protocol
