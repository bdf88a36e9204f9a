#pragma once

#include <filesystem>

namespace lumorra::platform {

// The desktop's file viewer, for showing the user a folder.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the folder in the file viewer; when that fails, shows the viewer with the folder selected.
    // Returns at once; nothing is reported.
    virtual void revealDirectory(const std::filesystem::path& directory) = 0;
    // Shows the viewer with the item selected in its folder. Returns at once; nothing is reported.
    virtual void revealItem(const std::filesystem::path& item) = 0;
};

}  // namespace lumorra::platform
