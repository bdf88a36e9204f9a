#include "LumorraPlatform/desktop/SystemStatusItem.h"

#include "system/FakeLogindBus.h"

#include "LumorraCore/async/Asio.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;
using logindtest::BusClient;
using logindtest::PrivateBusTest;

// The desktop's watcher as far as an item needs it: the name and the registration, remembered.
class FakeWatcher : public BusClient {
public:
    explicit FakeWatcher(const std::string& address) : BusClient(address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        auto served = ready.get_future();
        thread_ = std::thread([this, &ready] {
            g_main_context_push_thread_default(context_);
            ready.set_value(serve());
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ok_ = served.get();
    }
    ~FakeWatcher() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool ok() const { return ok_; }
    std::string registered() {
        const std::scoped_lock lock(mutex_);
        return registered_;
    }

    // Presses the item as a desktop does: Activate at a screen point.
    bool activate(const std::string& service, int x, int y) {
        GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), "/StatusNotifierItem",
                                                      "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
    std::string property(const std::string& service, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get",
                                                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        gchar* text = g_variant_print(value, FALSE);
        std::string out = text;
        g_free(text);
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

private:
    bool serve() {
        if (!connection_) return false;
        static constexpr const char* introspection = R"(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
</interface></node>)";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeWatcher*>(data);
                const gchar* service = nullptr;
                g_variant_get(parameters, "(&s)", &service);
                {
                    const std::scoped_lock lock(self->mutex_);
                    self->registered_ = service;
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                               &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return object != 0 && reply != nullptr;
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool ok_ = false;
    std::mutex mutex_;
    std::string registered_;
};

using SystemStatusItemTest = PrivateBusTest;

TEST_F(SystemStatusItemTest, WithoutAWatcherTheItemHasNoButtonAndSaysSo) {
    core::asio::io_context main;
    ::testing::internal::CaptureStderr();
    SystemStatusItem item(main.get_executor(), address_);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(item.hasButton());
    EXPECT_EQ(said, std::string(SystemStatusItem::kNoHostLine) + "\n");
    EXPECT_EQ(item.buttonScreenRect(), std::nullopt);
}

TEST_F(SystemStatusItemTest, RegistersAndAnActivationPressesTheButtonAtThePoint) {
    FakeWatcher watcher(address_);
    ASSERT_TRUE(watcher.ok());
    core::asio::io_context main;
    SystemStatusItem item(main.get_executor(), address_);
    ASSERT_TRUE(item.hasButton());
    EXPECT_EQ(watcher.registered(), item.serviceName());
    int presses = 0;
    item.setAction([&] { ++presses; });
    item.setTooltip("Lumorra");

    ASSERT_TRUE(watcher.activate(item.serviceName(), 100, 200));
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (presses == 0 && std::chrono::steady_clock::now() < until) {
        main.restart();
        main.run_for(10ms);
    }
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(item.buttonScreenRect(), (PlatformRect{91, 191, 18, 18}));
    EXPECT_EQ(watcher.property(item.serviceName(), "Id"), "'Lumorra'");
}

TEST_F(SystemStatusItemTest, TheIconIsAnArgbPixmapWithTheOpacityApplied) {
    FakeWatcher watcher(address_);
    ASSERT_TRUE(watcher.ok());
    core::asio::io_context main;
    SystemStatusItem item(main.get_executor(), address_);
    ASSERT_TRUE(item.hasButton());
    // One premultiplied half-transparent red pixel and one opaque template pixel.
    item.setImage(StatusItemImage{2, 1, {0x80800000u, 0xff123456u}, 2, 1, false});
    item.setOpacity(0.5);
    watcher.sync();
    // A, R, G, B: the red unpremultiplied, alpha halved.
    EXPECT_EQ(watcher.property(item.serviceName(), "IconPixmap"), "[(2, 1, [0x40, 0xff, 0x00, 0x00, 0x80, 0x12, 0x34, 0x56])]");
    item.setImage(StatusItemImage{1, 1, {0xff123456u}, 1, 1, true});
    item.setOpacity(1);
    watcher.sync();
    EXPECT_EQ(watcher.property(item.serviceName(), "IconPixmap"), "[(1, 1, [0xff, 0x00, 0x00, 0x00])]") << "a template in the light ink";
}

}  // namespace
}  // namespace lumorra::platform
