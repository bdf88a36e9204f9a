/*
 * Runs the tray item on a private D-Bus, with a fake watcher standing for the desktop's tray host.
 * The tests follow the item from registration, through an activation sent by the watcher, to the
 * icon bytes it publishes, and also cover a bus without a watcher and a bus that ends. The watcher
 * must be on the bus before the item is built, since the item is expected to have its button as
 * soon as its constructor returns. What the item says on standard error is captured and compared
 * with its own constants.
 */
#include "LumorraPlatform/desktop/SystemStatusItem.h"

#include "system/FakeLogindBus.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/testing/desktop/FakeStatusNotifierWatcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;
using logindtest::PrivateBusTest;

using SystemStatusItemTest = PrivateBusTest;

TEST_F(SystemStatusItemTest, WithoutAWatcherTheItemHasNoButtonAndSaysSo) {
    core::asio::io_context main;
    ::testing::internal::CaptureStderr();
    SystemStatusItem item(main.get_executor(), address_);
    // The capture spans just the constructor, so the line has to be written before that returns.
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
        // A context that runs out of work is stopped, and run_for would then return at once
        // without running later handlers; restart clears that state.
        main.restart();
        main.run_for(10ms);
    }
    EXPECT_EQ(presses, 1);
    // The rectangle is 18 by 18 and centred on the activated point: 100 - 9 = 91 and 200 - 9 =
    // 191.
    EXPECT_EQ(item.buttonScreenRect(), (PlatformRect{91, 191, 18, 18}));
    // The property is compared in GVariant text form, hence the inner quotes.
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
    // For the first pixel, red 0x80 divided by alpha 0x80 gives 0xff, and alpha 0x80 halves to
    // 0x40. For the second, 0xff halves to 127.5, which is rounded up to 0x80, and the colour
    // stays as it was.
    item.setOpacity(0.5);
    watcher.sync();
    // A, R, G, B: the red unpremultiplied, alpha halved.
    EXPECT_EQ(watcher.property(item.serviceName(), "IconPixmap"), "[(2, 1, [0x40, 0xff, 0x00, 0x00, 0x80, 0x12, 0x34, 0x56])]");
    // The last field is now true, marking a template: the pixel's colour 12 34 56 gives way to
    // black and just its alpha is kept.
    item.setImage(StatusItemImage{1, 1, {0xff123456u}, 1, 1, true});
    item.setOpacity(1);
    watcher.sync();
    EXPECT_EQ(watcher.property(item.serviceName(), "IconPixmap"), "[(1, 1, [0xff, 0x00, 0x00, 0x00])]") << "a template in the light ink";
}

// Standard error on a pipe while it lives; its lines are read with a bound.
class StandardErrorPipe {
public:
    StandardErrorPipe() {
        if (::pipe(fds_) != 0) return;
        // Sends out text buffered earlier while the descriptor still points at the old target, so
        // it does not turn up in the pipe.
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fds_[1], STDERR_FILENO);
    }
    ~StandardErrorPipe() {
        std::fflush(stderr);
        // Put back before the pipe closes: a write to standard error with no reader left would
        // raise SIGPIPE.
        if (saved_ >= 0) ::dup2(saved_, STDERR_FILENO);
        for (const int fd : {saved_, fds_[0], fds_[1]})
            if (fd >= 0) ::close(fd);
    }
    std::optional<std::string> readLine(std::chrono::milliseconds bound) {
        // Fixed once, so output that trickles in without a newline cannot stretch the bound.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            // One read may bring several lines or part of one. From "a\nb" this returns "a"
            // without its newline and keeps "b" for the next call.
            if (const auto end = read_.find('\n'); end != std::string::npos) {
                std::string line = read_.substr(0, end);
                read_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{fds_[0], POLLIN, 0};
            // Clamped at zero because poll takes a negative timeout as no limit. With the deadline
            // past it still picks up what is already there, which rest() relies on.
            if (::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = ::read(fds_[0], chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            read_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // What has come and was not read yet, without waiting.
    std::string rest() {
        std::string out;
        while (const auto line = readLine(std::chrono::milliseconds(0))) out += *line + "\n";
        // Adds the unfinished last line, if there is one, and leaves the buffer empty.
        return out + std::exchange(read_, {});
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
    std::string read_;
};

TEST_F(SystemStatusItemTest, TheEndOfTheBusIsSaidOnceAndTheItemGoesOn) {
    lumorra::testing::FakeStatusNotifierWatcher watcher(address_);
    ASSERT_TRUE(watcher.ok());
    core::asio::io_context main;
    // Declared outside the block so that it outlives the item and also catches what the item's
    // destructor writes.
    StandardErrorPipe said;
    {
        SystemStatusItem item(main.get_executor(), address_);
        ASSERT_TRUE(item.hasButton());
        bus_->stop();
        // main is not run anywhere in this test, so the line has to come without any handler of
        // that context.
        EXPECT_EQ(said.readLine(10s), SystemStatusItem::kLostBusLine);
        // A closed bus takes what the item still publishes quietly.
        item.setImage(StatusItemImage{1, 1, {0xff123456u}, 1, 1, false});
        item.setTooltip("Lumorra");
    }
    EXPECT_EQ(said.rest(), "") << "said once, and not again at the item's own close";
}

}  // namespace
}  // namespace lumorra::platform
