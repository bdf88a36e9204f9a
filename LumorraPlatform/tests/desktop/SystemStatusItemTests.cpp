#include "LumorraPlatform/desktop/SystemStatusItem.h"

#include "system/FakeLogindBus.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/testing/desktop/FakeStatusNotifierWatcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;
using logindtest::PrivateBusTest;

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
    lumorra::testing::FakeStatusNotifierWatcher watcher(address_);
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
    lumorra::testing::FakeStatusNotifierWatcher watcher(address_);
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
