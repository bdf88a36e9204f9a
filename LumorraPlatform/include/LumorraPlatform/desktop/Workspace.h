#pragma once

#include <filesystem>
#include <string>

namespace lumorra::platform {

// The desktop's file viewer, for showing the user a folder, and the opener of URLs and applications.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the folder in the file viewer; when that fails, shows the viewer with the folder selected.
    // Returns at once; nothing is reported.
    virtual void revealDirectory(const std::filesystem::path& directory) = 0;
    // Shows the viewer with the item selected in its folder. Returns at once; nothing is reported.
    virtual void revealItem(const std::filesystem::path& item) = 0;
    // Opens the URL with its default application (a file URL of an application starts it). Returns
    // at once; whether anything opened is not reported.
    virtual void openURL(const std::string& url) = 0;
    // The terminal application, as a path.
    virtual std::filesystem::path terminalApplication() const = 0;
};

}  // namespace lumorra::platform
