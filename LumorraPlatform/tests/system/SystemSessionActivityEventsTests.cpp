/*
 * Checks that sleep, wake and activation signals from logind on a private bus become session
 * activity events, and that signals from another sender or for another session do not. Each
 * observer adds its event's name to seen_ when main_ runs, so one comparison covers the kind,
 * number and order of the events.
 */
#include "LumorraPlatform/system/SystemSessionActivityEvents.h"

#include "LumorraCore/testing/Eventually.h"
#include "tests/system/FakeLogindBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

using logindtest::BusClient;
using logindtest::FakeLogind;

class SystemSessionActivityEventsTest : public logindtest::PrivateBusTest {
protected:
    void observe(SystemSessionActivityEvents& events) {
        const std::pair<SessionActivityEvent, const char*> names[] = {
            {SessionActivityEvent::willSleep, "willSleep"},
            {SessionActivityEvent::didWake, "didWake"},
            {SessionActivityEvent::becameActive, "becameActive"}};
        for (const auto& [event, name] : names) {
            // The callback keeps its own copy of the name, since it runs after this loop has
            // ended.
            const std::string text = name;
            tokens_.push_back(
                events.addObserver(event, main_.get_executor(), [this, text] { seen_.push_back(text); }));
        }
    }
    bool waitForEvents(std::size_t count) {
        return lumorra::testing::eventually([&] {
            // A context that ran out of work in the previous attempt has to be restarted before it
            // runs handlers again.
            main_.restart();
            main_.poll();
            return seen_.size() >= count;
        });
    }

    core::asio::io_context main_;
    std::vector<std::string> seen_;
    std::vector<SessionActivityEvents::ObserverToken> tokens_;
};

TEST_F(SystemSessionActivityEventsTest, LogindsSleepAndActivationAreAnnounced) {
    FakeLogind logind(address_);
    ASSERT_TRUE(logind.ok());
    BusClient impostor(address_);
    ASSERT_TRUE(impostor.ok());
    SystemSessionActivityEvents events(address_);
    ASSERT_TRUE(events.watching());
    observe(events);

    // Ignored changes are routed ahead of logind's own: seen, they would come first.
    impostor.prepareForSleep(true);
    impostor.changeProperty("Active", true);
    // Turning inactive has no event in this class; only the change to true is expected as
    // becameActive.
    logind.changeProperty("Active", false);
    logind.changeProperty("Active", true, "/org/freedesktop/login1/session/_32");
    // The flag tells the two ends of a sleep apart: true is expected as willSleep, false as
    // didWake.
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    logind.changeProperty("Active", true);
    ASSERT_TRUE(waitForEvents(3));
    // Seven signals were sent and three count: the two from the impostor, the change to inactive
    // and the other session's change leave no entry.
    EXPECT_EQ(seen_, (std::vector<std::string>{"willSleep", "didWake", "becameActive"}));

    for (const auto token : tokens_) events.removeObserver(token);
    logind.prepareForSleep(true);
    logind.changeProperty("Active", true);
    main_.restart();
    main_.poll();
    EXPECT_EQ(seen_.size(), 3u);
}

TEST_F(SystemSessionActivityEventsTest, WithoutLogindOrABusNothingIsWatched) {
    // The private bus is up but has no logind on it, so a working connection alone must not count
    // as watching.
    SystemSessionActivityEvents noLogind(address_);
    EXPECT_FALSE(noLogind.watching());
    SystemSessionActivityEvents noBus("unix:path=/nonexistent/lumorra-test-bus");
    EXPECT_FALSE(noBus.watching());
}

}  // namespace
}  // namespace lumorra::platform
