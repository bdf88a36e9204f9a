/*
 * Decides whether a command started in a terminal may go ahead, by putting a consent dialog in
 * front of the person using it. ask checks the caller through Services, then hands a prompt
 * closure to TerminalConsentGate::withPermit, which runs it only while it holds the lock file. The
 * prompt checks the caller again, builds the text from the arguments and language, and show polls
 * the dialog until there is an answer, a timeout or a loss of focus. Failed checks and standard
 * exceptions come back as unavailable, so callers need to handle just the returned value.
 */
#include "LumorraMacKit/execagent/ExecAgentTerminalConsent.h"

#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/desktop/SystemConsentDialog.h"
#include "LumorraPlatform/system/SystemConsoleSession.h"
#include "LumorraPlatform/system/SystemPreferredLanguages.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"
#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace lumorra::mackit {

namespace {

// The first --permission decides and later ones are ignored. With no such flag, or with the flag
// as the last argument, the workspace-write text is used.
std::string_view bodyKey(const std::vector<std::string>& arguments) {
    std::string permission = "workspace-write";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--permission") continue;
        if (i + 1 < arguments.size()) permission = arguments[i + 1];
        break;
    }
    if (permission == "danger-full-access") return "terminalConsentFullAccess";
    if (permission == "workspace-write") return "terminalConsentWorkspaceWrite";
    if (permission == "read-only") return "terminalConsentReadOnly";
    // A value that is present but unknown gets the general text, so the dialog never claims a
    // level it did not recognise.
    return "terminalConsentBody";
}

std::string liveLanguage() {
    std::optional<std::string> chosen;
    // A failed read leaves chosen empty, and the language is then resolved from the system's
    // preferred list alone.
    try {
        chosen = platform::SystemUserDefaults::standard()->string(std::string(protocol::LumorraLocale::preferenceKey));
    } catch (const std::exception&) {
    }
    const std::vector<std::string> preferred = platform::SystemPreferredLanguages().preferredLanguages();
    // The tag is a view into chosen, so chosen must stay alive and unchanged until resolve has
    // returned.
    const std::optional<std::string_view> tag = chosen ? std::optional<std::string_view>(*chosen) : std::nullopt;
    return std::string(protocol::LumorraLocale::resolve(tag, preferred));
}

// The boot clock does not jump when the wall clock is set, and it goes on counting during suspend,
// so a dialog deadline also runs out while the machine sleeps.
double bootSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

ExecAgentTerminalConsent::Services ExecAgentTerminalConsent::Services::live(const std::string& display) {
    Services services;
    // On Linux the thread id equals the process id on the main thread only.
    services.onMainThread = [] { return ::syscall(SYS_gettid) == ::getpid(); };
    // Captures display by value because the closure outlives this call.
    services.callerIsInteractive = [display] {
        const platform::SystemRunningApplications applications(display);
        return TerminalConsentGate::callerIsInteractive(applications);
    };
    services.console = std::make_shared<platform::SystemConsoleSession>();
    services.account = [] { return ExecAgentHandOver::currentAccount(); };
    services.now = [] { return TerminalConsentGate::currentTime(); };
    services.uptime = bootSeconds;
    services.language = liveLanguage;
    services.dialog = std::make_shared<platform::SystemConsentDialog>(display);
    return services;
}

ExecAgentConsent ExecAgentTerminalConsent::ask(const std::vector<std::string>& arguments, const std::string& display) {
    return ask(arguments, Services::live(display));
}

ExecAgentConsent ExecAgentTerminalConsent::ask(const std::vector<std::string>& arguments, const Services& services) {
    try {
        // These checks come before withPermit, so a refusal here records no cooldown and does not
        // hold up the next request.
        if (!services.onMainThread()) return ExecAgentConsent::unavailable;
        if (!services.callerIsInteractive()) return ExecAgentConsent::unavailable;
        if (!services.console->isOnConsole()) return ExecAgentConsent::unavailable;
        const auto account = services.account();
        if (!account) return ExecAgentConsent::unavailable;
        const std::filesystem::path lock = std::filesystem::path(account->home) / ".lumorra" / "terminal-consent.lock";
        // Capturing by reference works because withPermit runs the prompt before it returns.
        const auto prompt = [&services, &arguments] {
            // The terminal may have changed hands while the lock was being taken.
            if (!services.callerIsInteractive()) return ExecAgentConsent::unavailable;
            return show(copy(arguments, services.language()), *services.dialog, services.uptime);
        };
        return TerminalConsentGate::withPermit(lock, services.now, prompt, *services.fileSystem);
    } catch (const std::exception&) {
        return ExecAgentConsent::unavailable;
    }
}

ExecAgentTerminalConsent::Copy ExecAgentTerminalConsent::copy(const std::vector<std::string>& arguments,
                                                             std::string_view locale) {
    const auto& catalog = protocol::MacL10nGenerated::nativeCatalog();
    return {catalog.text("terminalConsentTitle", locale), catalog.text(bodyKey(arguments), locale),
            catalog.text("terminalConsentAllow", locale), catalog.text("terminalConsentDeny", locale)};
}

ExecAgentConsent ExecAgentTerminalConsent::show(const Copy& copy, platform::ConsentDialog& dialog,
                                               const std::function<double()>& uptime) {
    if (!dialog.open(copy)) return ExecAgentConsent::unavailable;
    // A dialog that has not yet been active is not treated as left; losing focus counts only after
    // it had focus once.
    bool dialogWasActive = false;
    const double deadline = uptime() + dialogSeconds;
    ExecAgentConsent answer = ExecAgentConsent::abandoned;
    while (true) {
        // The response is looked at before focus and time, so an answer found in the last round
        // still counts.
        const auto response = dialog.waitForResponse(dialogTick);
        if (response) {
            answer = *response == platform::ConsentDialog::Response::allow ? ExecAgentConsent::allowed
                                                                            : ExecAgentConsent::denied;
            break;
        }
        const bool active = dialog.isActive();
        if (active) dialogWasActive = true;
        // Both exits keep the initial abandoned, which stays distinct from a pressed deny.
        if (uptime() >= deadline || (dialogWasActive && !active)) break;
    }
    dialog.close();
    return answer;
}

}  // namespace lumorra::mackit
