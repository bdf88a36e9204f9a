/*
 * Derives the folders and files the platform layer uses from a few root folders. The constructor
 * insists on absolute roots, and fromEnvironment finds them from environment variables, the user
 * database and the running program's link. The accessors join names onto those roots and do not
 * touch the disk. Places that depend on an optional root give nothing, or a fallback, when it is
 * unknown.
 */
#include "LumorraPlatform/system/PlatformPaths.h"

#include "LumorraCore/errors/Error.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace lumorra::platform {

namespace {

std::filesystem::path absoluteRoot(std::filesystem::path root, const char* name) {
    // A relative root would make the derived paths depend on the current folder, so it is refused
    // by name.
    if (!root.is_absolute()) throw core::Error("platform_path_invalid", std::string(name) + " is not absolute: " + root.string());
    return root;
}

std::filesystem::path homeFromEnvironment() {
    // An empty HOME is treated like an unset one and falls through to the user database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A return of 0 with found still null means the user has no entry, so both are checked. The
    // strings of entry lie in buffer, and the returned path copies pw_dir before buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_dir;
    }
    throw core::Error("platform_path_invalid", "no home folder");
}

}  // namespace

PlatformPaths::PlatformPaths(std::filesystem::path home, std::filesystem::path sharedRoot,
                             std::filesystem::path temporaryRoot, std::optional<std::filesystem::path> runtimeRoot,
                             std::optional<std::filesystem::path> programRoot, std::filesystem::path processRoot)
    : home_(absoluteRoot(std::move(home), "home")),
      sharedRoot_(absoluteRoot(std::move(sharedRoot), "shared root")),
      temporaryRoot_(absoluteRoot(std::move(temporaryRoot), "temporary root")),
      processRoot_(absoluteRoot(std::move(processRoot), "process root")) {
    // Leaving an optional root out is fine, but one that is given has to be absolute like the
    // others.
    if (runtimeRoot) runtimeRoot_ = absoluteRoot(std::move(*runtimeRoot), "runtime root");
    if (programRoot) programRoot_ = absoluteRoot(std::move(*programRoot), "program root");
}

// The shared folder of the design is world-writable and kept across restarts; on Linux that is /var/tmp.
PlatformPaths PlatformPaths::fromEnvironment() {
    std::optional<std::filesystem::path> runtime;
    // A relative value is passed over here, since handing it to the constructor would throw.
    if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder != nullptr && folder[0] == '/') runtime = folder;
    std::optional<std::filesystem::path> programs;
    std::error_code error;
    const std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the program root stays unknown and the accessors built on it
    // return nothing.
    if (!error && running.is_absolute()) programs = programRootOf(running);
    // The user's temporary folder, as the system's own lookup gives it: $TMPDIR when set and absolute.
    std::filesystem::path temporary = "/tmp";
    if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && folder[0] == '/') temporary = folder;
    return {homeFromEnvironment(), "/var/tmp/Lumorra", std::move(temporary), std::move(runtime), std::move(programs)};
}

// Finds the folder a program is installed under from its path alone, without following links.
// "/opt/lumorra/bin/tool" gives "/opt/lumorra", while
// "/Applications/Example.app/Contents/MacOS/Example" gives "/Applications", the folder that holds
// the bundle.
std::filesystem::path PlatformPaths::programRootOf(const std::filesystem::path& program) {
    const std::filesystem::path folder = program.lexically_normal().parent_path();
    const std::filesystem::path contents = folder.parent_path();
    // The three names have to match together; a plain folder called "MacOS" is handled like "bin".
    const bool bundled =
        folder.filename() == "MacOS" && contents.filename() == "Contents" && contents.parent_path().extension() == ".app";
    return bundled ? contents.parent_path().parent_path() : folder.parent_path();
}

std::filesystem::path PlatformPaths::library() const { return home_ / "Library"; }
std::filesystem::path PlatformPaths::applicationSupport() const { return library() / "Application Support"; }
std::filesystem::path PlatformPaths::lumorraSupport() const { return applicationSupport() / "Lumorra"; }
// Lies inside lumorraSupport(), so a rule that covers that folder covers this one too.
std::filesystem::path PlatformPaths::developmentSecrets() const { return lumorraSupport() / "Development"; }
std::filesystem::path PlatformPaths::preferences() const { return library() / "Preferences"; }
std::filesystem::path PlatformPaths::launchAgents() const { return library() / "LaunchAgents"; }
std::filesystem::path PlatformPaths::caches() const { return library() / "Caches"; }
std::filesystem::path PlatformPaths::keychains() const { return library() / "Keychains"; }
std::filesystem::path PlatformPaths::dotLumorra() const { return home_ / ".lumorra"; }
std::filesystem::path PlatformPaths::traceFile() const { return temporaryRoot_ / "lumorramac-trace.log"; }
std::optional<std::filesystem::path> PlatformPaths::launchControlProgram() const {
    // The program's place is worked out from the installation root, so without that root there is
    // no path to offer.
    if (!programRoot_) return std::nullopt;
    return *programRoot_ / "bin" / "lumorra-launchctl";
}
std::optional<std::filesystem::path> PlatformPaths::launchAgentTemplates() const {
    if (!programRoot_) return std::nullopt;
    return *programRoot_ / "share" / "lumorra" / "LaunchAgents";
}
std::optional<std::filesystem::path> PlatformPaths::traceFallbackFile() const {
    // The runtime folder is preferred, as it does not depend on the home folder.
    if (runtimeRoot_) return *runtimeRoot_ / "lumorramac-trace.log";
    // A home of "/" is its own root path, as it may be for a service account. No fallback is given
    // then, rather than a "Library" folder at the top of the file system.
    if (home_ == home_.root_path()) return std::nullopt;
    return lumorraSupport() / "lumorramac-trace.log";
}

}  // namespace lumorra::platform
