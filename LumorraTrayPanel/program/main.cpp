// The tray panel as a process: model lines in on standard input, event lines out on standard output.
#include "TrayPanelKit/panel/PanelController.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraPlatform/desktop/SystemMouseDownMonitors.h"
#include "LumorraPlatform/desktop/SystemStatusItem.h"
#include "LumorraPlatform/desktop/SystemTrayDesktop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using lumorra::tray::PanelController;
using lumorra::tray::PanelEvent;
namespace asio = boost::asio;

constexpr std::size_t kPendingLimit = 2'097'152;
constexpr int kUsage = 64;

// Options are whole arguments found anywhere; a value is the argument after the first occurrence, whatever
// it is, and an option with nothing after it counts as absent.
struct Arguments {
    std::vector<std::string> all;

    // After the program path, which may be missing.
    std::vector<std::string>::const_iterator first() const { return all.empty() ? all.end() : all.begin() + 1; }

    bool has(const std::string& option) const { return std::find(first(), all.end(), option) != all.end(); }
    std::optional<std::string> value(const std::string& option) const {
        const auto at = std::find(first(), all.end(), option);
        if (at == all.end() || std::next(at) == all.end()) return std::nullopt;
        return *std::next(at);
    }
};

void writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            // GDBus ignores the broken-pipe signal for the whole process; a lost reader still ends the program.
            std::signal(SIGPIPE, SIG_DFL);
            std::raise(SIGPIPE);
        }
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One event as one line; a value without JSON text drops the event.
void writeEvent(const PanelEvent& event) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& entry : event) std::visit([&](const auto& v) { object[entry.first] = v; }, entry.second);
    std::string line;
    try {
        line = lumorra::core::writeCanonicalJson(object);
    } catch (const std::exception&) {
        return;
    }
    line.push_back('\n');
    writeAll(line);
}

// Reads standard input on its own thread; each line is handled on the main context, and the next one is cut
// only after that. The end of input, a failed read or too much pending input stops the main context.
void readInput(asio::io_context& main, std::shared_ptr<PanelController> controller) {
    std::string pending;
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t scanFrom = pending.size();
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        if (pending.size() > kPendingLimit) {
            std::fputs("LumorraTrayPanel: more than 2097152 bytes pending; input dropped\n", stderr);
            break;
        }
        std::size_t lineStart = 0;
        for (;;) {
            const std::size_t lf = pending.find('\n', scanFrom);
            if (lf == std::string::npos) break;
            std::string line = pending.substr(lineStart, lf - lineStart);
            std::promise<void> handled;
            asio::post(main, [&] {
                controller->receive(std::string_view(line));
                // Xlib may have queued window events while the line was drawn: the connection stays quiet then.
                controller->processWindowEvents();
                handled.set_value();
            });
            handled.get_future().wait();
            lineStart = lf + 1;
            scanFrom = lineStart;
        }
        pending.erase(0, lineStart);
    }
    asio::post(main, [&main] { main.stop(); });
}

lumorra::core::asio::awaitable<void> previewSequence(std::shared_ptr<PanelController> controller, Arguments arguments,
                                                     lumorra::core::Clock& clock) {
    const lumorra::core::Timer timer(clock, lumorra::core::TimeBase::uptime);
    co_await timer.wait(std::chrono::milliseconds(300));
    if (arguments.has("--light")) controller->setAppearance(false);
    if (arguments.has("--dark")) controller->setAppearance(true);
    controller->previewMotion = arguments.has("--motion");
    std::ifstream file(*arguments.value("--preview"), std::ios::binary);
    if (file) {
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.bad()) controller->receive(std::string_view(bytes));
    }
    controller->showPreview();
    const auto snapshot = arguments.value("--snapshot");
    if (!snapshot) co_return;
    co_await timer.wait(std::chrono::seconds(1));
    controller->snapshot(*snapshot);
    if (controller->output) controller->output(controller->inspect());
}

// Hands the window's X events to it whenever its connection is readable.
void watchWindow(asio::posix::stream_descriptor& connection, std::weak_ptr<PanelController> weak) {
    if (auto controller = weak.lock()) controller->processWindowEvents();
    connection.async_wait(asio::posix::stream_descriptor::wait_read, [&connection, weak](const boost::system::error_code& error) {
        if (!error) watchWindow(connection, weak);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The input method and the text of typed keys follow the user's locale.
    std::setlocale(LC_CTYPE, "");
    const Arguments arguments{std::vector<std::string>(argv, argv + argc)};
    const auto assets = arguments.value("--assets");
    if (!assets) return kUsage;
    const auto preview = arguments.value("--preview");

    asio::io_context main;
    const auto work = asio::make_work_guard(main);
    const char* display = std::getenv("DISPLAY");
    const std::string displayName = display ? display : "";
    lumorra::platform::SystemTrayDesktop desktop(displayName, main.get_executor());

    std::weak_ptr<PanelController> weak;
    lumorra::platform::SystemMouseDownMonitors monitors(displayName, main, [&weak](std::uint64_t window) {
        const auto controller = weak.lock();
        return controller && controller->ownsWindow(window);
    });
    lumorra::tray::PanelServices services;
    services.mainExecutor = main.get_executor();
    services.desktop = &desktop;
    services.displayName = displayName;
    services.monitors = &monitors;
    services.makeStatusItem = [&main, &desktop]() -> std::unique_ptr<lumorra::platform::StatusItem> {
        return std::make_unique<lumorra::platform::SystemStatusItem>(main.get_executor(), std::nullopt, &desktop);
    };

    std::shared_ptr<PanelController> controller;
    try {
        controller = PanelController::create(*assets, services);
    } catch (const lumorra::core::Error& error) {
        std::fprintf(stderr, "LumorraTrayPanel: %s\n", error.code().c_str());
        return 1;
    }
    weak = controller;
    controller->output = writeEvent;

    asio::posix::stream_descriptor connection(main, ::dup(controller->windowConnection()));
    watchWindow(connection, weak);
    asio::post(main, [controller] { controller->applicationDidFinishLaunching(); });

    if (preview) {
        asio::co_spawn(main, previewSequence(controller, arguments, lumorra::core::defaultClock()), asio::detached);
        main.run();
        return 0;
    }
    std::thread reader(readInput, std::ref(main), controller);
    main.run();
    reader.join();
    return 0;
}
