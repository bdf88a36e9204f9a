/*
 * Drives the notification methods by name through their handler table and checks both the reply
 * and what reached a recording centre, in-memory defaults and the list of events. Each call() runs
 * one coroutine to its end on the fixture's own context, so expectations can be read straight
 * after it without waiting. The language is state that several methods share: it is kept in the
 * defaults and decides which categories are registered. The tests go from installing and choosing
 * a language to the checks on posted fields, the requests those posts build, refused authorisation
 * and withdrawal.
 */
#include "LumorraMacKit/notifications/NotificationMethods.h"

#include "LumorraMacKit/server/NativeErrorCode.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/desktop/RecordingWorkspace.h"
#include "LumorraPlatform/testing/notifications/RecordingNotificationCenter.h"
#include "notifications/LiveNativeNotificationCenter.h"
#include "notifications/MacNotificationCategories.h"
#include "tests/support/MethodCalls.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

namespace lumorra::mackit {
namespace {

using testing::errorOutcome;
using testing::MethodOutcome;
using testing::resultOutcome;
using Object = NativeJSON::Object;

// GoogleTest builds a new fixture for each test, so stored language, recorded requests and
// installed state never carry over between tests. Within one test they do build up across calls,
// which is why some expectations read back() or compare counts.
class NotificationMethodsTest : public ::testing::Test {
protected:
    // The initialisers follow the order in which the members are declared: live_ needs center_ and
    // the executor of io_, and table_ needs defaults_. The handlers reach the centre through a
    // function that captures this, so the table must not outlive the fixture.
    NotificationMethodsTest()
        : center_(std::make_shared<testing::RecordingNotificationCenter>()),
          defaults_(std::make_shared<testing::MemoryUserDefaults>()),
          live_(std::make_shared<LiveNativeNotificationCenter>(MacNotificationPoster{center_, io_.get_executor()},
                                                               std::make_shared<testing::RecordingWorkspace>())),
          table_(NotificationMethods::handlers([this] { return live_; }, defaults_)) {}

    // Runs the method and everything it posted on the test's context.
    MethodOutcome call(const std::string& method, NativeJSON params = Object{}) {
        // The completion handler fills this local by reference. That is sound because run() comes
        // back only when the context has no work left, so the handler has finished before the
        // return.
        MethodOutcome outcome;
        boost::asio::co_spawn(
            io_,
            table_.at(method)(std::move(params), NativeEvents{[this](std::string_view name, const NativeJSON& data) {
                                  // Event names arrive as a view, so the name is copied into a
                                  // string that can be kept until the test looks at it.
                                  events_.emplace_back(std::string(name), data);
                              }}),
            [&](std::exception_ptr error, NativeJSON value) {
                // A handler reports failure by throwing. The exception is turned into the reply
                // code here, so tests compare codes such as notification_params_invalid and not
                // exception types.
                if (error)
                    outcome.error = NativeErrorCode::replyCode(method, error);
                else
                    outcome.result = std::move(value);
            });
        // A context that ran out of work stays stopped, and run() would then return at once.
        // Without the restart, the second call() in a test would execute nothing and give an empty
        // outcome.
        io_.restart();
        io_.run();
        return outcome;
    }

    std::optional<std::string> storedLanguage() const { return defaults_->string("dorvane_language"); }

    // Declared first and so destroyed last, after the centre that holds its executor.
    boost::asio::io_context io_;
    std::shared_ptr<testing::RecordingNotificationCenter> center_;
    std::shared_ptr<testing::MemoryUserDefaults> defaults_;
    std::shared_ptr<LiveNativeNotificationCenter> live_;
    NativeMethodTable table_;
    std::vector<std::pair<std::string, NativeJSON>> events_;
};

TEST_F(NotificationMethodsTest, InstallSetsCategoriesAndRouterAndStaysInstalled) {
    EXPECT_EQ(call("notifications.status"), resultOutcome(Object{{"installed", false}}));
    EXPECT_EQ(call("notifications.install", Object{{"language", "de-DE"}}), resultOutcome(nullptr));
    EXPECT_EQ(storedLanguage(), "de");
    EXPECT_EQ(call("notifications.status"), resultOutcome(Object{{"installed", true}}));
    // The status method does not look at its parameters, so text in place of an object still gets
    // the normal answer.
    EXPECT_EQ(call("notifications.status", "not an object"), resultOutcome(Object{{"installed", true}}));
    // One set after four calls shows that install registers the categories once and that asking
    // for the status registers nothing.
    ASSERT_EQ(center_->categorySets().size(), 1u);
    EXPECT_EQ(center_->categorySets()[0], MacNotificationCategories::all("de"));
    EXPECT_TRUE(center_->authorizationRequests().empty());  // install asks for nothing

    // Answers now reach the UI shell as events.
    ASSERT_TRUE(
        center_->respond({"lumorra.security.notMe", "lumorra.security", {{"securityEventId", "e1"}}, "security:e1"}));
    // The response was delivered outside call(), so the work it queued waits on the context until
    // it is run here. The restart is needed because the last call() left the context stopped.
    io_.restart();
    io_.run();
    EXPECT_EQ(center_->completedResponses(), 1u);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].first, "notification.response");
    // The event uses its own field names: securityEventId from the user info arrives as eventId,
    // and the category is replaced by the kind.
    EXPECT_EQ(events_[0].second,
              NativeJSON(Object{{"kind", "security"}, {"action", "lumorra.security.notMe"}, {"eventId", "e1"}}));
}

TEST_F(NotificationMethodsTest, InstallWithoutLanguageUsesTheStoredOneOrEnglish) {
    // A stored value is normalised before use, so zh_TW selects the zh-Hant categories. An unknown
    // value such as xx counts as no choice and gives English.
    const struct {
        std::optional<std::string> stored;
        std::string expected;
    } cases[] = {{"zh_TW", "zh-Hant"}, {"xx", "en"}, {std::nullopt, "en"}};
    // The same centre is installed again in each round. A repeated install succeeds and registers
    // its categories anew, so the newest set is the one to compare.
    for (const auto& c : cases) {
        if (c.stored)
            defaults_->setString("dorvane_language", *c.stored);
        else
            defaults_->remove("dorvane_language");
        EXPECT_EQ(call("notifications.install"), resultOutcome(nullptr));
        EXPECT_EQ(center_->categorySets().back(), MacNotificationCategories::all(c.expected)) << c.expected;
        // Falling back must not overwrite what is stored: xx stays xx although English was used,
        // and a missing value stays missing.
        EXPECT_EQ(storedLanguage(), c.stored);  // nothing written
    }
}

// The bad calls run on a fresh fixture, so the empty defaults and category list afterwards prove
// that none of them had a side effect.
TEST_F(NotificationMethodsTest, LanguageIsCheckedFirstAndChangesNothingWhenInvalid) {
    EXPECT_EQ(call("notifications.install", Object{{"language", "xx"}}), errorOutcome("notification_language_invalid"));
    EXPECT_EQ(call("notifications.install", Object{{"language", 3}}), errorOutcome("notification_language_invalid"));
    EXPECT_EQ(call("notifications.setLanguage"), errorOutcome("notification_language_invalid"));
    // These parameters lack a kind as well, and the next ones lack the event. Getting the language
    // error both times fixes the order of the checks: language, then kind and fields.
    EXPECT_EQ(call("notifications.post"), errorOutcome("notification_language_invalid"));
    EXPECT_EQ(call("notifications.post", Object{{"kind", "security"}}), errorOutcome("notification_language_invalid"));
    EXPECT_FALSE(storedLanguage());
    EXPECT_TRUE(center_->categorySets().empty());
    EXPECT_FALSE(live_->installed());

    // setLanguage works before install, too.
    EXPECT_EQ(call("notifications.setLanguage", Object{{"language", "fr"}}), resultOutcome(nullptr));
    EXPECT_EQ(storedLanguage(), "fr");
    EXPECT_EQ(center_->categorySets().back(), MacNotificationCategories::all("fr"));
}

// A valid schedule request in which only the prompt varies, so a refusal in the tests can be
// traced to the one field that was changed.
Object schedule(std::string prompt) {
    return Object{{"language", "en"},       {"kind", "schedule"},        {"scheduleId", "s1"},
                  {"occurrenceAt", "2026"}, {"sourceSessionId", "sess"}, {"prompt", std::move(prompt)}};
}

// Takes the base by value, so the shared constant objects stay as they are and cases cannot affect
// each other. An existing key is overwritten and a new one is added.
Object with(Object base, const std::string& key, NativeJSON value) {
    base[key] = std::move(value);
    return base;
}

TEST_F(NotificationMethodsTest, PostChecksKindAndFields) {
    const Object firstUse{{"language", "en"}, {"kind", "firstUse"}, {"sourceDeviceId", "d1"}, {"sourceName", "Ann"}};
    const Object event{{"id", "e1"}, {"kind", "new_device_login"}, {"at", 0}};
    const Object security{{"language", "en"}, {"kind", "security"}, {"event", event}};
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman: one character
    // Limits are tested on both sides: a source name may have 200 characters but not 201, an id
    // 128 but not 129, a prompt 4000 but not 4001. Names and prompts may be empty while a device
    // id may not, and a line feed is accepted in a prompt but refused in a name. The family
    // sequence is only 11 bytes long, so its refusal is not a matter of length. A device that is
    // not an object does not make a security event invalid.
    const struct {
        NativeJSON params;
        std::string error;  // empty: accepted
    } cases[] = {
        {Object{{"language", "en"}}, "notification_kind_invalid"},
        {Object{{"language", "en"}, {"kind", 1}}, "notification_kind_invalid"},
        {Object{{"language", "en"}, {"kind", "other"}}, "notification_kind_invalid"},
        {firstUse, ""},
        {with(firstUse, "sourceName", ""), ""},
        {with(firstUse, "sourceName", "Ann\nBob"), "notification_params_invalid"},
        {with(firstUse, "sourceName", family), "notification_params_invalid"},
        {with(firstUse, "sourceName", std::string(200, 'n')), ""},
        {with(firstUse, "sourceName", std::string(201, 'n')), "notification_params_invalid"},
        {with(firstUse, "sourceDeviceId", std::string(128, 'd')), ""},
        {with(firstUse, "sourceDeviceId", std::string(129, 'd')), "notification_params_invalid"},
        {with(firstUse, "sourceDeviceId", ""), "notification_params_invalid"},
        {security, ""},
        {with(security, "event", Object{}), "notification_params_invalid"},
        {with(security, "event", with(event, "id", std::string(128, 'a'))), ""},
        {with(security, "event", with(event, "id", std::string(129, 'a'))), "notification_params_invalid"},
        {with(security, "event", with(event, "id", "\xC3\xA9")), "notification_params_invalid"},
        {with(security, "event", with(event, "at", "0")), "notification_params_invalid"},
        {with(security, "event", with(event, "device", "not an object")), ""},
        {schedule(std::string(4000, 'p')), ""},
        {schedule(std::string(4001, 'p')), "notification_params_invalid"},
        {schedule(""), ""},
        {schedule("line\nfeed"), ""},
        {with(schedule("p"), "occurrenceAt", std::string(65, 'o')), "notification_params_invalid"},
        {with(schedule("p"), "prompt", 1), "notification_params_invalid"},
    };
    // The parameters are printed on failure because the cases have no names of their own.
    for (const auto& c : cases) {
        const MethodOutcome outcome = call("notifications.post", c.params);
        EXPECT_EQ(outcome.error, c.error) << c.params.toJson().dump();
    }
}

// The first two posts share the event id e1 and differ only in the verdict, which isolates its
// effect on the category. The last has an empty name, for which the body says Mac, and a key id
// with a control character, which neither stops the post nor appears in the user info.
TEST_F(NotificationMethodsTest, PostsCarryTheirIdentifiersCategoriesAndUserInfo) {
    Object event{{"id", "e1"},
                 {"kind", "new_device_login"},
                 {"at", 0},
                 {"device", Object{{"name", "Pad"}, {"platform", "ios"}}}};
    call("notifications.post", Object{{"language", "en"}, {"kind", "security"}, {"event", event}});
    call("notifications.post",
         Object{{"language", "en"}, {"kind", "security"}, {"event", with(event, "verdict", "me")}});
    call("notifications.post",
         Object{{"language", "en"}, {"kind", "firstUse"}, {"sourceDeviceId", "d1"}, {"sourceName", "Ann"}});
    call("notifications.post", Object{{"language", "en"},
                                      {"kind", "networkKeyChanged"},
                                      {"deviceId", "p1"},
                                      {"name", ""},
                                      {"accountId", "a1"},
                                      {"localDeviceId", "l1"},
                                      {"keyId", "bad\x01"}});

    const auto added = center_->added();
    // A fatal check, because the lines below index up to added[3] and would read past the end if a
    // post had been refused.
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[0].identifier, "security:e1");
    EXPECT_EQ(added[0].content.categoryIdentifier, "lumorra.security");
    EXPECT_EQ(added[0].content.userInfo, nlohmann::json({{"securityEventId", "e1"}}));
    EXPECT_EQ(added[1].content.categoryIdentifier, "");  // a verdict: no buttons
    EXPECT_EQ(added[2], (platform::NotificationRequest{"first-use:d1",
                                                       {"Ann used this Mac for the first time",
                                                        "See what it did in Activity.",
                                                        true,
                                                        "lumorra.firstUse",
                                                        {{"sourceDeviceId", "d1"}}}}));
    EXPECT_EQ(added[3],
              (platform::NotificationRequest{
                  "network-key:p1",
                  {"Lumorra",
                   "Mac's device key changed. Peer-to-peer connection refused.",
                   true,
                   "lumorra.network.keyChanged",
                   {{"networkAccountId", "a1"}, {"networkLocalDeviceId", "l1"}, {"networkPeerDeviceId", "p1"}}}}));
    for (const std::uint8_t options : center_->authorizationRequests()) EXPECT_EQ(options, 3);
}

// Unlike the other kinds, a schedule post reports whether the centre took it. The identifier joins
// session, schedule and occurrence, here sess, s1 and 2026 into sess/s1@2026, and the prompt loses
// its surrounding white space before it becomes the body.
TEST_F(NotificationMethodsTest, ScheduleAnswersWhetherTheReminderWasAccepted) {
    EXPECT_EQ(call("notifications.post", with(schedule("  Ship it \n"), "timely", true)),
              resultOutcome(Object{{"accepted", true}}));
    EXPECT_EQ(center_->added().back(),
              (platform::NotificationRequest{"sess/s1@2026",
                                             {"Lumorra reminder", "Ship it", true, "", nlohmann::json::object()}}));

    center_->setAddError("full");
    EXPECT_EQ(call("notifications.post", schedule("p")), resultOutcome(Object{{"accepted", false}}));
    // The add error is cleared before the grant is taken away, so the second refusal can only come
    // from the missing authorisation.
    center_->setAddError(std::nullopt);
    center_->setGrant(false);
    // Counted beforehand because earlier posts are still in the list. An unchanged count shows
    // that without authorisation no request is handed over at all.
    const std::size_t before = center_->added().size();
    EXPECT_EQ(call("notifications.post", schedule("p")), resultOutcome(Object{{"accepted", false}}));
    EXPECT_EQ(center_->added().size(), before);
}

// For this kind a refusal by the user is not an error, and the null reply is the same as after a
// successful post. Only the empty list tells the two apart.
TEST_F(NotificationMethodsTest, RefusedAuthorisationShowsNothingAndStillAnswersNull) {
    center_->setGrant(false);
    EXPECT_EQ(call("notifications.post",
                   Object{{"language", "en"}, {"kind", "firstUse"}, {"sourceDeviceId", "d1"}, {"sourceName", "A"}}),
              resultOutcome(nullptr));
    EXPECT_TRUE(center_->added().empty());
}

TEST_F(NotificationMethodsTest, WithdrawRemovesTheSecurityNotice) {
    // Covers a missing id, parameters that are not an object, an id containing a space and an id
    // that is a number.
    for (const NativeJSON& params : {NativeJSON(Object{}), NativeJSON("x"), NativeJSON(Object{{"eventId", "a b"}}),
                                     NativeJSON(Object{{"eventId", 1}})}) {
        EXPECT_EQ(call("notifications.withdraw", params), errorOutcome("notification_params_invalid"));
    }
    EXPECT_EQ(call("notifications.withdraw", Object{{"eventId", "never-posted"}}), resultOutcome(nullptr));
    // The identifier gets the same security: prefix as a posted notice, which is what lets a
    // withdrawal find it. The list holds only this entry, so the four refused calls removed
    // nothing.
    EXPECT_EQ(center_->removed(), std::vector<std::string>{"security:never-posted"});
}

}  // namespace
}  // namespace lumorra::mackit
