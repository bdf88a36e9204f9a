/*
 * Runs SystemNotificationCenter and SystemWorkspace against a fake desktop on a private session
 * bus and compares the D-Bus calls that reach it with what was asked for. FakeDesktop serves both
 * interfaces on a thread of its own, records calls under a mutex and lets the test thread wait for
 * them with a time limit. User answers travel the other way: the fake emits a signal, and the
 * centre under test hands the response to CollectingDelegate. Each test that uses the fake checks
 * ok() first.
 */
#include "LumorraPlatform/desktop/SystemWorkspace.h"
#include "LumorraPlatform/notifications/SystemNotificationCenter.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/PrivateBus.h"
#include "LumorraPlatform/testing/system/SessionBusName.h"
#include "LumorraCore/testing/RealParts.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;

// The order of the interfaces matters: serve() registers the first at the notification path and
// the second at the file manager's. GDBus checks incoming arguments against these signatures
// before onCall runs, so the g_variant_get formats there must be kept in step with them.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// One Notify call as it came over the bus. `replaces` is 0 for a new notice, and `actions` is the
// flat D-Bus list that alternates key and label, so two buttons give four entries.
struct Notified {
    std::uint32_t replaces;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
};

// Desktop services of the test's own on the bus. The notification service records what it is sent,
// answers with increasing ids and emits the user's answers when told to; the file manager records
// the folders it is asked to show and, when told to, refuses to open them.
class FakeDesktop {
public:
    // Returns only after the server thread has tried to connect, register and take the names, so a
    // client made afterwards finds the services in place if ok() is true.
    explicit FakeDesktop(const std::string& address, bool refuseShowFolders = false)
        : refuseShowFolders_(refuseShowFolders) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] {
            // GDBus delivers calls on the context that is the thread's default when an object is
            // registered, so this must come before serve(); otherwise the loop below would not see
            // them.
            g_main_context_push_thread_default(context_);
            ready.set_value(serve(address));
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ok_ = started.get();
    }
    ~FakeDesktop() {
        // The server thread owns the context, so the quit is queued for it and runs once the loop
        // turns. Quitting directly from here could come before g_main_loop_run and be lost.
        g_main_context_invoke(
            context_,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        // With the thread joined no handler runs any more, so the connection, loop and context can
        // be released. The connection is null when the bus could not be reached.
        if (connection_) {
            // Closed at once, so the bus has let go of the names before the next test takes them.
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool ok() const { return ok_; }

    // Waits until `count` notices have come.
    std::vector<Notified> waitForNotices(std::size_t count) {
        // The count is a total since the start, not a number of new notices: after one earlier
        // notice, waiting for 2 returns both. After 10 seconds it returns what there is, so the
        // caller's comparison fails instead of the test hanging.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return notices_.size() >= count; });
        return notices_;
    }
    // Waits until `count` file-manager calls have come: "ShowFolders <uri>" or "ShowItems <uri>".
    std::vector<std::string> waitForShown(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return shown_.size() >= count; });
        return shown_;
    }
    std::vector<std::uint32_t> waitForClosed(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return closed_.size() >= count; });
        return closed_;
    }

    // Plays the user's click by broadcasting ActionInvoked. The id is not checked against the
    // notices received, so a test can also answer for one that was never posted here.
    void invokeAction(std::uint32_t id, const std::string& key) {
        GError* error = nullptr;
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, key.c_str()), &error);
        g_clear_error(&error);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    // Objects are registered before the names are requested, so whoever sees a name on the bus can
    // already call its object. The result is false if the connection, a registration or a name
    // fails.
    bool serve(const std::string& address) {
        connection_ = lumorra::testing::connectToBus(address);
        if (!connection_) return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeDesktop::onCall, nullptr, nullptr, {}};
        const guint notifications = g_dbus_connection_register_object(
            connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
        const guint fileManager = g_dbus_connection_register_object(
            connection_, "/org/freedesktop/FileManager1", node->interfaces[1], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        return notifications != 0 && fileManager != 0 && own("org.freedesktop.Notifications") &&
               own("org.freedesktop.FileManager1");
    }

    // Queued behind an owner the bus has not yet seen go.
    bool own(const char* name) { return lumorra::testing::requestBusName(connection_, name); }

    // Runs on the server thread for both objects and tells the calls apart by method name alone.
    // Recorded calls are stored before they are answered, so once the client has its reply the
    // record can be read. Each branch must answer its invocation, or the caller waits until its
    // timeout.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeDesktop*>(data);
        if (g_strcmp0(method, "ShowFolders") == 0 || g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            std::string call = method;
            while (g_variant_iter_next(uris, "&s", &uri)) call += std::string(" ") + uri;
            g_variant_iter_free(uris);
            {
                std::scoped_lock lock(self->mutex_);
                self->shown_.push_back(call);
            }
            self->changed_.notify_all();
            // The refusal covers ShowFolders alone and follows the recording, so a test sees both
            // the refused attempt and the ShowItems call after it.
            if (self->refuseShowFolders_ && g_strcmp0(method, "ShowFolders") == 0) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no");
            } else {
                g_dbus_method_invocation_return_value(invocation, nullptr);
            }
        } else if (g_strcmp0(method, "GetCapabilities") == 0) {
            const gchar* capabilities[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
        } else if (g_strcmp0(method, "Notify") == 0) {
            const gchar* app = nullptr;
            const gchar* icon = nullptr;
            const gchar* summary = nullptr;
            const gchar* body = nullptr;
            guint32 replaces = 0;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            // `&s` borrows strings from `parameters`, `as` allocates an iterator and `@a{sv}`
            // returns a new reference; hence the copies into `notice` and the two releases below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            Notified notice{replaces, summary, body, {}};
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action)) notice.actions.push_back(action);
            g_variant_iter_free(actions);
            g_variant_unref(hints);
            std::uint32_t id = 0;
            {
                std::scoped_lock lock(self->mutex_);
                self->notices_.push_back(notice);
                // A replacement keeps its id and uses up no new one: the first notice gets 1, a
                // second that replaces 1 gets 1 again, and the next new one gets 2.
                id = replaces != 0 ? replaces : ++self->nextId_;
            }
            self->changed_.notify_all();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (g_strcmp0(method, "CloseNotification") == 0) {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::scoped_lock lock(self->mutex_);
                self->closed_.push_back(id);
            }
            self->changed_.notify_all();
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GMainContext* context_;
    GMainLoop* loop_;
    // Written on the server thread before the constructor's wait ends, so the test thread can use
    // it afterwards without the mutex.
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    bool ok_ = false;
    bool refuseShowFolders_;
    std::mutex mutex_;
    std::vector<std::string> shown_;
    std::condition_variable changed_;
    std::vector<Notified> notices_;
    std::vector<std::uint32_t> closed_;
    std::uint32_t nextId_ = 0;
};

class CollectingDelegate final : public NotificationCenterDelegate {
public:
    std::uint8_t willPresent(const NotificationRequest&) override { return 0; }
    void didReceive(const NotificationResponse& response, std::function<void()> completion) override {
        {
            std::scoped_lock lock(mutex_);
            responses_.push_back(response);
        }
        changed_.notify_all();
        // Called after the lock is released, so a completion that leads back into this delegate
        // does not block on the mutex.
        completion();
    }
    std::vector<NotificationResponse> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return responses_.size() >= count; });
        return responses_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NotificationResponse> responses_;
};

// Turns the callback into a return value. The lambda refers to the local promise, which works
// because the function does not return before the callback has run. The wait has no limit, so the
// centre must answer on failure too.
bool authorize(NotificationCenter& center) {
    std::promise<bool> answer;
    center.requestAuthorization(NotificationAuthorizationOption::alert | NotificationAuthorizationOption::sound,
                                [&](bool granted) { answer.set_value(granted); });
    return answer.get_future().get();
}

std::optional<std::string> addAndWait(NotificationCenter& center, NotificationRequest request) {
    std::promise<std::optional<std::string>> done;
    center.add(std::move(request), [&](std::optional<std::string> error) { done.set_value(std::move(error)); });
    return done.get_future().get();
}

// A private session bus for one test.
class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumorra::testing::PrivateBus::available()) {
            LUMORRA_MISSING_REAL_PART("dbus-daemon is not installed (package dbus-daemon); the session bus test needs it");
        }
        bus_ = std::make_unique<lumorra::testing::PrivateBus>(home_.temporaryRoot());
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon printed no address";
        address_ = bus_->address();
    }

    // Declared before bus_ so that the bus is destroyed first, while the directory it was given
    // still exists.
    lumorra::testing::TemporaryHome home_;
    std::unique_ptr<lumorra::testing::PrivateBus> bus_;
    std::string address_;
};

TEST_F(SessionBusTest, PostedNoticeArrivesWithItsActionsAndAnswersComeBack) {
    FakeDesktop server(address_);
    ASSERT_TRUE(server.ok());
    auto center = std::make_unique<SystemNotificationCenter>(address_);
    auto delegate = std::make_shared<CollectingDelegate>();
    center->setDelegate(delegate);
    center->setCategories(
        {{"lumorra.security",
          {{"lumorra.security.me", "It's Me", 0},
           {"lumorra.security.notMe", "Not Me", static_cast<std::uint8_t>(NotificationActionOption::destructive)}}}});

    ASSERT_TRUE(authorize(*center));
    NotificationRequest request{
        "security:e1",
        {"Account & Security", "A <b>new</b> device", true, "lumorra.security", {{"securityEventId", "e1"}}}};
    EXPECT_EQ(addAndWait(*center, request), std::nullopt);

    const auto notices = server.waitForNotices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "Account & Security");
    EXPECT_EQ(notices[0].body, "A <b>new</b> device");  // no markup capability: sent as is
    // The list opens with the key "default" and an empty label for a click on the notice itself,
    // then holds the identifier and title of each action of the category. The destructive option
    // leaves no trace in it.
    EXPECT_EQ(notices[0].actions, (std::vector<std::string>{"default", "", "lumorra.security.me", "It's Me",
                                                            "lumorra.security.notMe", "Not Me"}));

    server.invokeAction(1, "lumorra.security.notMe");
    server.invokeAction(99, "default");  // another program's notice
    server.invokeAction(1, "default");
    const auto responses = delegate->waitFor(2);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0],
              (NotificationResponse{
                  "lumorra.security.notMe", "lumorra.security", {{"securityEventId", "e1"}}, "security:e1"}));
    EXPECT_EQ(responses[1].actionIdentifier, NotificationCenter::defaultActionIdentifier);

    // The same identifier replaces the notice on screen; withdrawing closes it.
    EXPECT_EQ(addAndWait(*center, request), std::nullopt);
    // The list still holds the first notice, so index 1 is the second post; it names id 1, which
    // the fake returned for the first.
    EXPECT_EQ(server.waitForNotices(2).at(1).replaces, 1u);
    center->removeDelivered({"security:e1", "never-posted"});
    EXPECT_EQ(server.waitForClosed(1), std::vector<std::uint32_t>{1});
}

// The bus works here but nobody owns the notification name, so the refusal must come from the
// missing service.
TEST_F(SessionBusTest, WithoutANotificationServiceAuthorisationIsRefused) {
    SystemNotificationCenter center(address_);
    EXPECT_FALSE(authorize(center));
    EXPECT_TRUE(addAndWait(center, NotificationRequest{"x", {"t", "b", true, "", nlohmann::json::object()}}));
}

TEST_F(SessionBusTest, TheFileManagerOpensTheFolderElseShowsItSelected) {
    for (const bool refuse : {false, true}) {
        // Built anew in each pass: its destructor closes the connection, which frees the names for
        // the next one.
        FakeDesktop desktop(address_, refuse);
        ASSERT_TRUE(desktop.ok());
        SystemWorkspace workspace(address_);
        workspace.revealDirectory("/home/u/Downloads/Lumorra");
        const std::vector<std::string> expected =
            refuse ? std::vector<std::string>{"ShowFolders file:///home/u/Downloads/Lumorra",
                                              "ShowItems file:///home/u/Downloads/Lumorra"}
                   : std::vector<std::string>{"ShowFolders file:///home/u/Downloads/Lumorra"};
        EXPECT_EQ(desktop.waitForShown(expected.size()), expected);
    }
}

// The fake refuses ShowFolders here, yet ShowItems must be the first call recorded: a try with
// ShowFolders would be listed before it and break the comparison. The space in the name has to
// arrive as %20.
TEST_F(SessionBusTest, ARevealedItemIsShownSelected) {
    FakeDesktop desktop(address_, true);
    ASSERT_TRUE(desktop.ok());
    SystemWorkspace workspace(address_);
    workspace.revealItem("/home/u/Downloads/Lumorra/a b.txt");
    EXPECT_EQ(desktop.waitForShown(1), std::vector<std::string>{"ShowItems file:///home/u/Downloads/Lumorra/a%20b.txt"});
}

// Needs no dbus-daemon, since the address leads nowhere. The callback must still come, with false,
// or authorize() would wait for ever.
TEST(SystemNotificationCenterTest, WithoutABusAuthorisationIsRefused) {
    SystemNotificationCenter center(std::string("unix:path=/nonexistent/lumorra-no-bus"));
    EXPECT_FALSE(authorize(center));
}

}  // namespace
}  // namespace lumorra::platform
