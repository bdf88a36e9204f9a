#pragma once

#include "LumorraPlatform/desktop/Workspace.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// The file manager on the session bus (org.freedesktop.FileManager1): ShowFolders opens the folder,
// and when that call fails ShowItems shows it selected in its parent; an item is shown by ShowItems. The bus is served by a GLib main
// loop on a thread of this object. URLs open through GIO's default handler; a file URL of an executable
// program (Linux's form of an application) starts that program.
class SystemWorkspace final : public Workspace {
public:
    explicit SystemWorkspace(std::optional<std::string> busAddress = std::nullopt);
    ~SystemWorkspace() override;

    // The workspace of this process, on the environment's session bus; never destroyed.
    static std::shared_ptr<SystemWorkspace> shared();

    void revealDirectory(const std::filesystem::path& directory) override;
    // ShowItems with the item's URI.
    void revealItem(const std::filesystem::path& item) override;
    void openURL(const std::string& url) override;
    // Debian's "/usr/bin/x-terminal-emulator" when it is there, else the platform's own Terminal path
    // (which then opens nothing here).
    std::filesystem::path terminalApplication() const override;

    static constexpr const char* kDebianTerminal = "/usr/bin/x-terminal-emulator";
    static constexpr const char* kFallbackTerminal = "/System/Applications/Utilities/Terminal.app";

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumorra::platform
