/*
 * Maps install error cases to names and messages, and tells whether an app bundle carries the
 * runtime it needs. The bundle check parses the runtime's manifest, looks up each required file
 * both there and on disk, and last hashes the controller script against its manifest entry. A
 * missing, malformed or unreadable piece gives false, and so does a standard exception on the way.
 */
#include "LumorraMacKit/update/MacAppUpdateInstaller.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

struct CaseRow {
    std::string_view name;
    std::string_view message;
};

// Indexed by the numeric value of Case, so the rows have to keep the enum's order. A new case
// needs its row here, or the lookup would run past the array.
constexpr std::array<CaseRow, 9> kCases{{
    {"missingDownload", "No download is available."},
    {"invalidArchive", "The update is not a Lumorra zip package."},
    {"missingAppBundle", "The update package does not contain Lumorra.app."},
    {"untrustedSignature", "This update is not a signed Lumorra release."},
    {"installFailed", "Lumorra could not be replaced."},
    {"copyFailed", "The update could not be copied into the Applications folder."},
    {"deltaRejected", "The incremental update does not match this version."},
    {"confirmationRequired", "Confirm quitting before installing the update."},
    {"quitBlocked", "Close other Lumorra dialogs before quitting to install. The update is still ready."},
}};

// The SHA-256 of a regular file, read without following a final link; none on any failure.
std::optional<std::string> fileDigest(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type is then
    // checked on the open descriptor, so it belongs to the very file that is read even if the path
    // changes meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct ::stat status {};
    std::optional<std::string> digest;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        core::Sha256 hash;
        std::array<std::uint8_t, 64 * 1024> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            // A read error leaves digest empty, so a partly read file yields no hash.
            if (n < 0) break;
            if (n == 0) {
                digest = core::hexEncode(hash.finish());
                break;
            }
            hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
        }
    }
    ::close(fd);
    return digest;
}

}  // namespace

MacAppUpdateInstallError::MacAppUpdateInstallError(Case c) : Error(std::string(caseName(c))), case_(c) {}

std::string_view MacAppUpdateInstallError::caseName(Case c) noexcept { return kCases[static_cast<std::size_t>(c)].name; }

std::string_view MacAppUpdateInstallError::message(Case c) noexcept {
    return kCases[static_cast<std::size_t>(c)].message;
}

std::string_view MacAppUpdateInstallError::message() const noexcept { return message(case_); }

bool MacAppUpdateInstaller::hasBundledRuntime(const fs::path& app) {
    static constexpr std::array<std::string_view, 5> required{
        "bin/node",
        "lumorra-remote-controller.cjs",
        "computer-harness/dist/cli.js",
        "computer-harness/dist/read-history.js",
        "computer-harness/qvt/lib/bin.js",
    };
    static constexpr std::string_view controller = "lumorra-remote-controller.cjs";
    const fs::path root = app / "Contents" / "Resources" / "AgentBridgeRuntime";
    try {
        const auto bytes = core::readRegularFile(root / "manifest.json", maximumManifestBytes);
        if (!bytes) return false;
        const nlohmann::json manifest = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        const auto files = manifest.find("files");
        if (!manifest.is_object() || files == manifest.end() || !files->is_object()) return false;
        // Every value must be a string, also for files outside the required list; the get_ref
        // calls below depend on it.
        for (const auto& [name, value] : files->items()) {
            if (!value.is_string()) return false;
        }
        for (std::string_view path : required) {
            const auto value = files->find(std::string(path));
            // A SHA-256 has 32 bytes, so its hex text has 64 characters. Only the controller's
            // content is compared, further down; for the other files the length of the entry and
            // their presence decide.
            if (value == files->end() || value->get_ref<const std::string&>().size() != 64) return false;
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(root / path, ec))) return false;
        }
        const auto digest = fileDigest(root / controller);
        // Compared as text, so the manifest has to use the same letter case as hexEncode. The at
        // call finds its key because the controller is also in the required list.
        return digest && *digest == files->at(std::string(controller)).get_ref<const std::string&>();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace lumorra::mackit
