/*
 * Runs the session machine through a grid of nine state texts and six events, then through one
 * session from start to close. An accepted event moves the state, and the closed event also
 * records its reason. A refused event throws and leaves the whole machine as it was. Closing takes
 * two events, a request and then a confirmation, and nothing leads out of closed.
 */
#include "LumorraRemoteProtocol/session/RemoteSessionMachine.h"

#include "LumorraRemoteProtocol/session/RemoteSessionStateError.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using testing::thrownCode;

constexpr const char* E = nullptr;  // refused

// The order sets the columns of the grid below, so a new or moved event needs the same change in
// each row.
const std::array<RemoteSessionEvent, 6> kEvents{
    RemoteSessionEvent::signalConnected(),    RemoteSessionEvent::mediaStarted(),
    RemoteSessionEvent::connectionLost(),     RemoteSessionEvent::transportRecovered(),
    RemoteSessionEvent::closeRequested(),     RemoteSessionEvent::closed(RemoteCloseReason::normal()),
};

// States are plain text here, which lets the grid include one that the machine has no transitions
// of its own for.
struct Row {
    const char* state;
    std::array<const char*, 6> next;  // in the order of kEvents
};

// "paused" stands for any text outside the table.
const std::vector<Row> kGrid{
    {"idle", {E, E, E, E, "closing", E}},
    {"authorized", {"connected", E, E, E, "closing", E}},
    {"signaling", {"connected", E, E, E, "closing", E}},
    {"connected", {E, "streaming", "reconnecting", E, "closing", E}},
    {"streaming", {E, E, "reconnecting", E, "closing", E}},
    {"reconnecting", {"connected", E, E, "streaming", "closing", E}},
    {"closing", {E, E, E, E, E, "closed"}},
    {"closed", {E, E, E, E, E, E}},
    {"paused", {E, E, E, E, "closing", E}},
};

// Most states accept a close request, even the unknown one, so a session can be closed from there.
// Closing and closed refuse it. A lost connection is accepted only in connected and streaming, and
// reconnecting leads back to streaming by recovery or to connected by a new signal connection.
TEST(RemoteSessionMachine, EveryCellOfTheGrid) {
    for (const Row& row : kGrid) {
        for (std::size_t i = 0; i < kEvents.size(); ++i) {
            const RemoteSessionEvent& event = kEvents[i];
            SCOPED_TRACE(std::string(row.state) + " + " + event.kind().rawValue);
            RemoteSessionMachine machine{RemoteSessionState(row.state)};
            // Starting with a reason already set reveals an event that clears or overwrites it by
            // mistake. With an empty reason, a wrongly cleared one would go unnoticed.
            machine.closeReason = RemoteCloseReason::revoked();  // recorded earlier
            const RemoteSessionMachine before = machine;
            const std::string code = thrownCode([&] { machine.apply(event); });
            if (row.next[i] == E) {
                EXPECT_EQ(code, "invalid_session_transition");
                // Comparing the whole machine covers the reason as well as the state.
                EXPECT_EQ(machine, before);
                continue;
            }
            EXPECT_EQ(code, "");
            EXPECT_EQ(machine.state, RemoteSessionState(row.next[i]));
            // Only the closed event may change the reason: it replaces revoked with normal, and
            // the other accepted events keep revoked.
            EXPECT_EQ(machine.closeReason, event.kind().rawValue == "closed" ? RemoteCloseReason::normal()
                                                                            : RemoteCloseReason::revoked());
        }
    }
}

TEST(RemoteSessionMachine, ClosesInTwoStepsAndStaysClosed) {
    RemoteSessionMachine machine{RemoteSessionState::idle()};
    EXPECT_EQ(machine.closeReason, std::nullopt);
    // The state is set directly because none of the six events leads from idle to authorized.
    machine.state = RemoteSessionState::authorized();
    machine.apply(RemoteSessionEvent::signalConnected());
    machine.apply(RemoteSessionEvent::mediaStarted());
    // A confirmation without a request is refused while streaming, and the session carries on to
    // the proper request below.
    EXPECT_THROW(machine.apply(RemoteSessionEvent::closed(RemoteCloseReason::normal())), RemoteSessionStateError);
    machine.apply(RemoteSessionEvent::closeRequested());
    EXPECT_EQ(machine.closeReason, std::nullopt);  // a close request records no reason
    machine.apply(RemoteSessionEvent::closed(RemoteCloseReason("host_shutdown")));
    EXPECT_EQ(machine.state, RemoteSessionState::closed());
    EXPECT_EQ(machine.closeReason, RemoteCloseReason("host_shutdown"));
    // A second close request is an error rather than a silent repeat, so callers have to expect
    // the exception once the session is closed.
    EXPECT_THROW(machine.apply(RemoteSessionEvent::closeRequested()), RemoteSessionStateError);
}

TEST(RemoteSessionMachine, EventsAndErrorsCompareByTheirFields) {
    // The reason travels inside the closed event. Other events, such as the request, have none,
    // and two closed events with different reasons are unequal.
    EXPECT_EQ(RemoteSessionEvent::closed(RemoteCloseReason::normal()).closeReason(), RemoteCloseReason("normal"));
    EXPECT_EQ(RemoteSessionEvent::closeRequested().closeReason(), std::nullopt);
    EXPECT_NE(RemoteSessionEvent::closed(RemoteCloseReason::normal()),
              RemoteSessionEvent::closed(RemoteCloseReason::revoked()));
    const auto error = RemoteSessionStateError::invalidTransition();
    EXPECT_EQ(error, RemoteSessionStateError::invalidTransition());
    EXPECT_EQ(error.typeName(), "RemoteSessionStateError");
    EXPECT_EQ(error.description(), "invalidTransition");
}

}  // namespace
}  // namespace lumorra::protocol
