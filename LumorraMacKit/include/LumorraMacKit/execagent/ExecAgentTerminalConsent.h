#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentConsent.h"
#include "LumorraMacKit/execagent/TerminalConsentGate.h"
#include "LumorraPlatform/desktop/ConsentDialog.h"
#include "LumorraPlatform/system/ConsoleSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Asks the user in front whether a terminal client may have the local token. Offered only on the main
// thread, to an interactive terminal of the application in front, in the session that owns the console,
// one prompt at a time and not again within 60 s of one that was not allowed (TerminalConsentGate).
struct ExecAgentTerminalConsent {
    ExecAgentTerminalConsent() = delete;

    using Copy = platform::ConsentDialogText;

    static constexpr double dialogSeconds = 60;
    static constexpr std::chrono::milliseconds dialogTick{250};

    // What asking reaches outside itself.
    struct Services {
        std::function<bool()> onMainThread;
        std::function<bool()> callerIsInteractive;
        std::shared_ptr<platform::ConsoleSession> console;
        std::function<std::optional<ExecAgentAccount>()> account;
        // Seconds since 1970.
        TerminalConsentGate::Clock now;
        // Seconds since boot.
        std::function<double()> uptime;
        // The language of the texts, one of the supported tags.
        std::function<std::string()> language;
        std::shared_ptr<platform::ConsentDialog> dialog;
        core::FileSystem* fileSystem = &core::FileSystem::system();

        // On the X display `display` (the launch's DISPLAY: the cleaned environment no longer has it).
        static Services live(const std::string& display);
    };

    static ExecAgentConsent ask(const std::vector<std::string>& arguments, const std::string& display);
    static ExecAgentConsent ask(const std::vector<std::string>& arguments, const Services& services);

    // The alert's texts in `locale`, the body by the permission that follows the first "--permission".
    static Copy copy(const std::vector<std::string>& arguments, std::string_view locale);
    // Runs the alert for at most 60 s of uptime: allowed or denied by its buttons, abandoned when time runs
    // out or when the user leaves it after having been in front of it; unavailable when it cannot be shown.
    static ExecAgentConsent show(const Copy& copy, platform::ConsentDialog& dialog, const std::function<double()>& uptime);
};

}  // namespace lumorra::mackit
