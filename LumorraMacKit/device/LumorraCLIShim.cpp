/*
 * Installs a small sh script under the home folder that starts the app's executable, after
 * deciding whether it may. The installer looks at what stands at the shim path, decide compares it
 * with the text content would produce, and only a write decision changes the disk. A marker line
 * tells scripts written here from the user's own files, which are left alone.
 */
#include "LumorraMacKit/device/LumorraCLIShim.h"

#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "device/UserFileReplacement.h"

#include <sys/stat.h>

#include <cerrno>

namespace lumorra::mackit {

namespace {

// Creates the folder and any missing parents with mode 0755 (the command must be reachable by the
// user's shells, unlike the private folders), each flushed into its parent.
void createShimFolder(const std::filesystem::path& folder, core::FileSystem& fs) {
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : folder) {
        prefix /= part;
        // The root is never created. For /Users/a the loop passes over /, then tries /Users and
        // /Users/a.
        if (prefix == prefix.root_path()) continue;
        const int result = core::makeFolderDurably(fs, prefix, 0755);
        // Only a folder made just now gets its mode set; one that was there keeps its permissions.
        if (result == 0) {
            ::chmod(prefix.c_str(), 0755);  // the umask may have taken bits away
            continue;
        }
        if (result != -EEXIST) throw core::FileError::fromErrno(-result, prefix);
        std::error_code error;
        // is_directory follows links, so a link to a folder is accepted as a parent.
        if (!std::filesystem::is_directory(prefix, error)) {
            throw core::FileError(core::FileError::Kind::notDirectory, prefix, ENOTDIR);
        }
    }
}

}  // namespace

std::string_view LumorraCLIShim::caseName(Decision decision) noexcept {
    switch (decision) {
    case Decision::write: return "write";
    case Decision::keep: return "keep";
    case Decision::foreign: return "foreign";
    case Decision::skip: return "skip";
    }
    return "skip";
}

std::filesystem::path LumorraCLIShim::shimPath(const std::filesystem::path& home) {
    return home / ".lumorra" / "bin" / "lumorra";
}

std::optional<std::string> LumorraCLIShim::content(std::string_view executable) {
    if (!executable.starts_with('/')) return std::nullopt;
    // All six are ASCII, so a byte scan sees exactly the code points.
    if (executable.find_first_of("\"$`\\\n\r") != std::string_view::npos) return std::nullopt;
    std::string text = "#!/bin/sh\n";
    text.append(marker).append("\n");
    // The path stands in double quotes, so characters that would end them, expand or break the
    // line were refused above. "$@" hands on the arguments unsplit.
    text.append("exec \"").append(executable).append("\" --exec-agent lumorra-tui \"$@\"\n");
    return text;
}

LumorraCLIShim::Decision LumorraCLIShim::decide(const std::optional<std::string>& existing,
                                                std::string_view executable, std::string_view bundlePath) {
    // The closing slash matters: /ApplicationsOld/ does not match.
    if (!bundlePath.starts_with("/Applications/")) return Decision::skip;
    const std::optional<std::string> wanted = content(executable);
    if (!wanted) return Decision::skip;
    if (!existing) return Decision::write;
    // A marked file may be replaced, for example when the executable has moved and the text
    // differs.
    if (existing->find(marker) != std::string::npos) return *existing == *wanted ? Decision::keep : Decision::write;
    return Decision::foreign;
}

LumorraCLIShim::Decision LumorraCLIShim::install(const std::filesystem::path& home, std::string_view executable,
                                                 std::string_view bundlePath, core::FileSystem& fs) {
    const std::filesystem::path shim = shimPath(home);
    std::optional<std::string> existing;
    struct ::stat status {};
    // With lstat a link at the shim path is itself seen, and counts as foreign whatever it leads
    // to.
    if (::lstat(shim.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) return Decision::foreign;
        // Unreadable or not UTF-8: empty text, which has no marker.
        const UserTextRead read = readUserText(shim, fs);
        existing = read.outcome == UserTextRead::Outcome::text ? read.text : std::string();
    }

    const Decision decision = decide(existing, executable, bundlePath);
    if (decision != Decision::write) return decision;

    const std::filesystem::path folder = shim.parent_path();
    createShimFolder(folder, fs);
    const std::filesystem::path temporary = folder / (".lumorra-" + temporaryNameUuid() + ".tmp");
    // The content has a value here, since decide answers write only after producing it from the
    // same executable.
    replaceThroughTemporary(shim, temporary, *content(executable), 0755, fs);
    return Decision::write;
}

}  // namespace lumorra::mackit
