/*
 * Runs a private job supervisor for a test and inspects the job it holds. The constructor points
 * XDG_RUNTIME_DIR at a folder under the home and starts the child; the destructor stops it and
 * puts the variable back. In between, control and print run the launch control program against it,
 * and the text from running can be passed to environmentOf, which finds the process by the pid in
 * it.
 */
#include "HermesJobSupervisor.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/text/Hex.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumorra::mackit::testing {

namespace fs = std::filesystem;

namespace {

std::string digestOf(std::string_view text) {
    // The digest is taken over the exact bytes of the text, so a manifest entry matches only if
    // the same string is written to the file.
    const std::vector<std::uint8_t> data(text.begin(), text.end());
    const std::vector<std::uint8_t> sum = core::Sha256::hash(data);
    return core::hexEncode(sum);
}

}  // namespace

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

HermesJobSupervisor::HermesJobSupervisor(fs::path home) : home_(std::move(home)), runtimeDirectory_(home_ / "run") {
    fs::create_directories(runtimeDirectory_);
    fs::permissions(runtimeDirectory_, fs::perms::owner_all);
    // Saved before the overwrite; an unset variable stays nullopt, so the destructor can tell it
    // from one set to empty text.
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) previousRuntime_ = value;
    ::setenv("XDG_RUNTIME_DIR", runtimeDirectory_.c_str(), 1);
    supervisor_ = std::make_unique<lumorra::testing::ChildProcess>(LUMORRA_LAUNCHD_PROGRAM, std::vector<std::string>{},
                                                                   options());
    ready_ = supervisor_->readLine().value_or("");
}

HermesJobSupervisor::~HermesJobSupervisor() {
    ::kill(supervisor_->pid(), SIGTERM);
    // The child is gone before the environment is restored.
    supervisor_->wait();
    if (previousRuntime_) {
        ::setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

lumorra::testing::ChildProcess::Options HermesJobSupervisor::options() const {
    lumorra::testing::ChildProcess::Options value;
    value.home = home_.string();
    value.environment = {{"XDG_RUNTIME_DIR", runtimeDirectory_.string()}};
    value.endsWithTest = true;
    return value;
}

std::string HermesJobSupervisor::target() const {
    return "gui/" + std::to_string(::getuid()) + "/" + kLabel;
}

int HermesJobSupervisor::control(const std::vector<std::string>& arguments) const {
    lumorra::testing::ChildProcess run(LUMORRA_LAUNCHCTL_PROGRAM, arguments, options());
    // Output is drained before the wait, so a talkative child cannot stall on a full pipe.
    run.readOutputToEnd();
    return run.wait();
}

void HermesJobSupervisor::writeRuntime(const fs::path& runtime) const {
    // The script writes the config variable and then each argument on its own line. It sleeps in
    // the background and waits because a shell defers a trap until a foreground command ends,
    // while wait is interrupted at once by TERM.
    const std::string node = "#!/bin/sh\nprintf '%s\\n' \"$HERMES_BRIDGE_CONFIG\" \"$@\" > " + nodeRan().string() +
                             "\ntrap 'sleep 0.5; exit 0' TERM\n/bin/sleep 600 &\nwait $!\n";
    writeFile(runtime / "bin" / "node", node, fs::perms(0755));
    writeFile(runtime / "hermes-bridge" / "dist" / "main.js", "M");
    writeFile(runtime / "manifest.json", R"({"version":"1.0.0","architecture":"x86_64","files":{"bin/node":")" +
                                             digestOf(node) + R"(","hermes-bridge/dist/main.js":")" + digestOf("M") +
                                             "\"}}");
}

std::optional<LaunchctlPrint> HermesJobSupervisor::print(const std::string& label) {
    boost::asio::io_context context;
    std::optional<LaunchctlPrint> print;
    boost::asio::co_spawn(context,
                          LaunchctlPrint::run(label, std::chrono::seconds(5), core::defaultClock(),
                                              fs::path(LUMORRA_LAUNCHCTL_PROGRAM)),
                          [&](std::exception_ptr, std::optional<LaunchctlPrint> result) { print = std::move(result); });
    // Blocks until the coroutine has finished, which keeps the captured local valid.
    context.run();
    return print;
}

std::optional<std::string> HermesJobSupervisor::running() const {
    std::optional<std::string> text;
    lumorra::testing::eventually([&] {
        const std::optional<LaunchctlPrint> current = print(kLabel);
        // Cleared on each poll so that text from an earlier one cannot outlive the job.
        text.reset();
        if (current && current->status == 0) text = current->output;
        // A job that is not loaded ends the polling at once; only a loaded job in another state is
        // polled again.
        return !text || text->find("\tstate = running\n") != std::string::npos;
    });
    return text;
}

std::string HermesJobSupervisor::environmentOf(const std::string& print) {
    const std::size_t at = print.find("\tpid = ");
    if (at == std::string::npos) return "";
    // The marker is 7 characters long, so "\tpid = 4242" followed by a newline yields "4242".
    const std::string pid = print.substr(at + 7, print.find('\n', at) - at - 7);
    // The leading newline lets the first variable match a "\nNAME=value" search too; the kernel
    // separates entries with NUL, which the loop turns into newlines.
    std::string text = "\n" + contents(fs::path("/proc") / pid / "environ");
    for (char& c : text) {
        if (c == '\0') c = '\n';
    }
    return text;
}

}  // namespace lumorra::mackit::testing
