#pragma once

#include <filesystem>
#include <string>

namespace lumorra::mackit {

// An owner of secrets that the app mints itself; a development build keeps them in a folder of the owner's.
struct AppMintedSecretOwner {
    std::string folderName;

    // The bridge adoption journal's secret: "BridgeAdoption".
    static AppMintedSecretOwner bridgeAdoption();

    // <home>/Library/Application Support/Lumorra/Development/<folderName>.
    std::filesystem::path developmentDirectory(const std::filesystem::path& homeDirectory) const;

    bool operator==(const AppMintedSecretOwner&) const = default;
};

}  // namespace lumorra::mackit
