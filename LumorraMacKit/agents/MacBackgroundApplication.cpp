/*
 * Gives a process without a window its application shell: launch, opening of URLs, quitting and
 * SIGTERM. install wires an open router and a delegate together and posts the launch callback; run
 * supplies the system services, then drives the main loop until the process exits. Both ways out,
 * a quit request and SIGTERM, go through the delegate, so the prepare step starts at most once and
 * exitProcess follows it.
 */
#include "LumorraMacKit/agents/MacBackgroundApplication.h"

#include "LumorraPlatform/app/SystemGuiHandoff.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

namespace lumorra::mackit {

namespace {

using Delegate = MacBackgroundApplicationDelegate;

// The delegate answers now or cancel. On cancel nothing exits here; once the prepare step is over
// the callback runs quit again, and that second pass gets now and exits with status 0.
void quit(const std::shared_ptr<Delegate>& delegate, const MacBackgroundApplication::ExitProcess& exitProcess) {
    const auto reply = delegate->applicationShouldTerminate([delegate, exitProcess] { quit(delegate, exitProcess); });
    if (reply == Delegate::TerminateReply::now) exitProcess(0);
}

// Every SIGTERM is caught; only the first starts the prepare step.
void watchTermination(const std::shared_ptr<core::asio::signal_set>& signals, std::weak_ptr<Delegate> delegate,
                      MacBackgroundApplication::ExitProcess exitProcess) {
    // The handler holds the set weakly, because a pending wait that owned its own set would keep
    // it alive for good. The delegate is the owner.
    std::weak_ptr<core::asio::signal_set> weakSignals = signals;
    signals->async_wait([weakSignals, delegate, exitProcess](const boost::system::error_code& error, int) {
        // A wait cancelled because the set was destroyed ends the chain here.
        if (error) return;
        if (const auto held = delegate.lock()) held->prepareThen([exitProcess] { exitProcess(0); });
        // async_wait delivers one signal only, so it is armed again. Later SIGTERMs are then still
        // caught and do not kill the process while it prepares.
        if (const auto still = weakSignals.lock()) watchTermination(still, delegate, exitProcess);
    });
}

}  // namespace

void MacBackgroundApplication::Shell::requestQuit() const { quit(delegate, exitProcess); }

// main, clock and handoff are kept by reference and must outlive the returned shell and its
// callbacks.
MacBackgroundApplication::Shell MacBackgroundApplication::install(
    core::asio::io_context& main, core::Clock& clock, platform::GuiHandoff& handoff, const platform::MainBundle& bundle,
    IsHelper isHelper, std::function<void()> start, std::optional<PrepareForExit> prepareForExit,
    ReportFailures reportFailures, ExitProcess exitProcess) {
    Shell shell;
    shell.exitProcess = std::move(exitProcess);
    shell.router = MacBackgroundOpenRouter::system(std::move(isHelper), std::move(reportFailures), handoff, bundle);
    const bool catchesTermination = prepareForExit.has_value();
    shell.delegate = Delegate::make(
        main.get_executor(), clock, std::move(start),
        [router = shell.router](std::vector<std::string> urls) { router->open(std::move(urls)); },
        std::move(prepareForExit), [&handoff] { return handoff.isSessionEnding(); });
    // Without a prepare step SIGTERM keeps its default action, as prepareThen would do nothing
    // with it.
    if (catchesTermination) {
        auto signals = std::make_shared<core::asio::signal_set>(main, SIGTERM);
        watchTermination(signals, shell.delegate, shell.exitProcess);
        shell.delegate->holdTerminationSignal(signals);
    }
    // No activation policy to set: Linux has no Dock, menu bar or active application.
    core::asio::post(main, [delegate = shell.delegate] { delegate->applicationDidFinishLaunching(); });
    return shell;
}

void MacBackgroundApplication::run(core::Runtime& runtime, IsHelper isHelper, std::function<void()> start,
                                   std::optional<PrepareForExit> prepareForExit, ReportFailures reportFailures) {
    // All of these live as long as the process: this frame never returns.
    platform::SystemGuiHandoff handoff(runtime.main(),
                                       platform::SystemGuiHandoff::defaultSocket(platform::processEnvironment()));
    const platform::SystemMainBundle bundle;
    const Shell shell = install(runtime.mainContext(), core::systemClock(), handoff, bundle, std::move(isHelper),
                                std::move(start), std::move(prepareForExit), std::move(reportFailures),
                                [](int status) {
                                    platform::SystemDistributedNotificationCenter::removeProcessSockets();
                                    // _Exit runs no destructors or exit handlers and need not
                                    // flush stdio, so buffered output is written first.
                                    std::fflush(nullptr);
                                    std::_Exit(status);
                                });
    // If the loop runs out of work, the process ends with the same steps as a quit.
    runtime.run();
    platform::SystemDistributedNotificationCenter::removeProcessSockets();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace lumorra::mackit
