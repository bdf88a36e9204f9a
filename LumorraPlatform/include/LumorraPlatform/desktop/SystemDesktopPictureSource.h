#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/desktop/DesktopPictureSource.h"

#include <string>
#include <string_view>

namespace lumorra::platform {

// The desktop picture of a Linux desktop: GNOME's org.gnome.desktop.background through `gsettings`
// (picture-uri-dark when the colour scheme prefers dark, else picture-uri), otherwise the first
// "last-image" of XFCE's xfce4-desktop settings file. Only file URIs and absolute paths count.
class SystemDesktopPictureSource final : public DesktopPictureSource {
public:
    // `gsettings` is the program to ask (nothing is asked when it is not an executable file);
    // `configHome` is where XFCE keeps its settings (`$XDG_CONFIG_HOME`, else `~/.config`).
    SystemDesktopPictureSource(std::filesystem::path gsettings, std::filesystem::path configHome,
                               core::Clock& clock = core::defaultClock());

    // /usr/bin/gsettings and the user's configuration folder.
    static SystemDesktopPictureSource fromEnvironment();

    core::asio::awaitable<std::optional<std::filesystem::path>> currentPicture() override;

    // The text of a GVariant string as `gsettings get` prints it ('...' or "..." with backslash
    // escapes); none for anything else.
    static std::optional<std::string> gvariantString(std::string_view printed);
    // The local path a "file://" URI (empty or "localhost" host, percent-escapes decoded) or an
    // absolute path names; none for anything else.
    static std::optional<std::filesystem::path> localPath(std::string_view uriOrPath);

private:
    core::asio::awaitable<std::optional<std::string>> gsettingsValue(std::string schema, std::string key);
    std::optional<std::filesystem::path> xfcePicture() const;

    std::filesystem::path gsettings_;
    std::filesystem::path configHome_;
    core::Clock& clock_;
};

}  // namespace lumorra::platform
