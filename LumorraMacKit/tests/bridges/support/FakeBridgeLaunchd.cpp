/*
 * Stands in for launchd in tests by keeping at most one loaded job in memory. The launchctl
 * function changes that state: a bootstrap reads a property list from disk and loads its
 * arguments, a bootout clears them. The print function renders the same state as text, so its
 * answer follows from the verbs run before it. Both returned functions hold a pointer to this
 * object and must not outlive it.
 */
#include "FakeBridgeLaunchd.h"

#include "LumorraCore/testing/FileInspection.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include <fstream>
#include <stdexcept>

namespace lumorra::mackit::testing {

std::function<std::int32_t(const std::vector<std::string>&)> FakeBridgeLaunchd::launchctl() {
    return [this](const std::vector<std::string>& arguments) -> std::int32_t {
        if (unavailable) throw std::runtime_error("launchctl cannot run");
        const std::string& verb = arguments.at(0);
        // The event is added before the outcome is known, so a refused verb is listed too, while a
        // call made when unavailable is not. The arguments {"bootstrap", "gui/501", "/a/b.plist"}
        // add "bootstrap /a/b.plist".
        events.push_back(verb + " " + arguments.back());
        if (verb == "bootout") {
            if (!loaded || arguments.at(1) != "gui/" + std::to_string(uid_) + "/" + loadedLabel)
                return notLoadedBootoutStatus;
            if (bootoutStatus != 0) return bootoutStatus;
            loaded.reset();
            return 0;
        }
        if (verb != "bootstrap" || arguments.at(1) != "gui/" + std::to_string(uid_)) return 64;
        if (bootstrapStatus != 0) return bootstrapStatus;
        if (loaded) return 5;  // already loaded
        std::optional<std::vector<std::uint8_t>> data;
        try {
            data = BridgeCredentialFileIO::readRegularFile(arguments.at(2));
        } catch (...) {
        }
        loaded = LaunchdProgramArguments::plist(data);
        if (!loaded) return 5;
        // The label comes from the file name, not from the list's content: "/a/com.x.job.plist"
        // loads as "com.x.job", and a later bootout or print must use that name.
        loadedLabel = std::filesystem::path(arguments.at(2)).stem().string();
        return 0;
    };
}

std::function<std::optional<std::string>(const std::string&)> FakeBridgeLaunchd::print() {
    return [this](const std::string& label) -> std::optional<std::string> {
        if (!loaded || label != loadedLabel) return std::nullopt;
        return printed(label, *loaded);
    };
}

std::string FakeBridgeLaunchd::printed(const std::string& label, const std::vector<std::string>& arguments) const {
    // The arguments must not be empty, because the first one is repeated as the program line.
    std::string text = "gui/" + std::to_string(uid_) + "/" + label + " = {\n\targuments = {\n";
    for (const std::string& argument : arguments) text += "\t\t" + argument + "\n";
    return text + "\t}\n\tprogram = " + arguments.front() + "\n}\n";
}

std::map<std::string, std::string> fileTree(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        // Links are tested first because is_regular_file follows them and would list the target's
        // bytes. Directories get no entry, so an empty one does not show in the map.
        if (entry.is_symlink()) tree[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) tree[relative] = readText(entry.path());
    }
    return tree;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
    const auto bytes = lumorra::testing::contentOf(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

}  // namespace lumorra::mackit::testing
