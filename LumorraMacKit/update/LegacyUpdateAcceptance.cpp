/*
 * Checks whether an app bundle, or a zip containing one, would be accepted as an update, and
 * prints the verdict as one line. An archive is first unpacked into a private staging folder; from
 * there both kinds take the same path through bundled runtime, signature, signer identity and
 * version. The first failing step decides the reason. The verdict also carries what was learned up
 * to that point, and the exit status follows it.
 */
#include "LumorraMacKit/update/LegacyUpdateAcceptance.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/text/PlistParse.h"
#include "LumorraCore/text/PlistText.h"
#include "LumorraMacKit/update/MacAppUpdateInstaller.h"
#include "LumorraMacKit/update/MacAppUpdatePackagePolicy.h"
#include "LumorraPlatform/app/SystemCodeSignatureCheck.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "update/UpdateArchiveExtraction.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;
using Verdict = LegacyUpdateAcceptance::Verdict;

namespace {

Verdict refused(std::string reason) {
    Verdict verdict;
    verdict.reason = std::move(reason);
    return verdict;
}

// Removes the staging folder however the check ends; links inside are removed, never followed.
class StagingFolder {
public:
    ~StagingFolder() {
        // Unset when the input was a bundle and no folder was made, so the caller's own app is not
        // touched. The error_code form keeps the destructor from throwing.
        if (!path_) return;
        std::error_code ec;
        fs::remove_all(*path_, ec);
    }
    bool create(const fs::path& temporaryRoot) {
        path_ = temporaryRoot / ("lumorra-legacy-accept-" + core::Uuid::random().upperText());
        std::error_code ec;
        fs::create_directories(temporaryRoot, ec);
        // mkdir fails when the name already exists, unlike create_directories, so the folder is
        // new; mode 0700 keeps other users out.
        return !ec && ::mkdir(path_->c_str(), 0700) == 0;
    }
    // Valid only after create has been called, since the optional is read without a test.
    const fs::path& path() const { return *path_; }

private:
    std::optional<fs::path> path_;
};

// Reads up to eight bytes for the zip test; a shorter file gives a shorter result. "opened" tells
// a file that cannot be opened from one that is empty or fails to read.
std::vector<std::uint8_t> firstBytes(const fs::path& path, bool& opened) {
    std::vector<std::uint8_t> bytes(8);
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    opened = fd >= 0;
    if (!opened) return {};
    ssize_t n;
    do {
        n = ::read(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (::close(fd) != 0 || n < 0) return {};
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

std::optional<std::string> plistString(plist_t dict, const char* key) {
    return core::plistText(plist_dict_get_item(dict, key));
}

// XML or binary property list; anything else (or one past the cap) reads as nothing.
LegacyUpdateAcceptance::BundleVersion readBundleVersion(const fs::path& app) {
    try {
        const auto bytes = core::readRegularFile(app / "Contents" / "Info.plist",
                                                 LegacyUpdateAcceptance::maximumInfoPlistBytes);
        if (!bytes) return {};
        return LegacyUpdateAcceptance::bundleVersion(*bytes);
    } catch (const std::exception&) {
        return {};
    }
}

// Ignores case, so "Update.ZIP" is an archive. A path with another extension is treated as an app
// bundle.
bool isArchivePath(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".zip";
}

std::string field(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

Verdict LegacyUpdateAcceptance::check(const fs::path& path, const platform::CodeSignatureCheck& signatures,
                                      const fs::path& temporaryRoot, const Limits& limits) {
    // Lives until the function returns, because the app path may point into this folder during all
    // the checks below.
    StagingFolder staging;
    fs::path app = path;
    if (isArchivePath(path)) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        // A negative limit would turn into a huge unsigned number, so it is raised to 0 first. The
        // error is tested before the size, which has no meaning after a failure.
        if (ec || size > static_cast<std::uintmax_t>(std::max<std::int64_t>(limits.maximumBytes, 0))) {
            return refused("invalidArchive");
        }
        bool opened = false;
        const auto header = firstBytes(path, opened);
        if (!opened || !MacAppUpdatePackagePolicy::isZip(header)) return refused("invalidArchive");
        if (!staging.create(temporaryRoot)) return refused("invalidArchive");
        // The size check above covers only the packed file; a small archive can unpack to far
        // more, so bytes and entries have their own limits.
        if (!extractUpdateArchive(path, staging.path(), {limits.maximumUnpackedBytes, limits.maximumEntries})) {
            return refused("invalidArchive");
        }
        // symlink_status does not follow links, so even a dangling link with this name causes the
        // refusal.
        if (fs::exists(fs::symlink_status(staging.path() / "manifest.json", ec))) return refused("deltaRejected");
        const auto found = MacAppUpdatePackagePolicy::findApp(staging.path());
        if (!found) return refused("missingAppBundle");
        app = *found;
    }

    if (!MacAppUpdateInstaller::hasBundledRuntime(app)) return refused("invalidArchive:bundledRuntime");
    // Verification comes before the signature's description is read, so identity fields are taken
    // only from a bundle that passed it.
    if (!signatures.verifies(app)) return refused("untrustedSignature:verify");
    const std::optional<std::string> description = signatures.description(app);
    const auto signature = description ? MacAppUpdatePackagePolicy::parseCodeSignDump(*description) : std::nullopt;
    if (!signature) return refused("untrustedSignature:dump");

    Verdict verdict;
    // Filled in before the policy test, so a refusal still reports whose signature was found.
    verdict.identifier = signature->identifier;
    verdict.teamID = signature->teamID;
    verdict.developerID = signature->developerID;
    // All three must hold; the right identifier signed by another team is refused.
    if (signature->identifier != expectedIdentifier || signature->teamID != expectedTeamID ||
        !signature->developerID) {
        verdict.reason = "untrustedSignature:policy";
        return verdict;
    }
    const BundleVersion read = readBundleVersion(app);
    verdict.version = read.version;
    verdict.build = read.build;
    // An empty text counts as absent, and both version and build are required.
    if (!read.version || read.version->empty() || !read.build || read.build->empty()) {
        verdict.reason = "missingAppBundle:version";
        return verdict;
    }
    verdict.accepted = true;
    verdict.reason = "ok";
    return verdict;
}

Verdict LegacyUpdateAcceptance::check(const fs::path& path, const platform::CodeSignatureCheck& signatures,
                                      const fs::path& temporaryRoot) {
    return check(path, signatures, temporaryRoot, Limits{});
}

LegacyUpdateAcceptance::BundleVersion LegacyUpdateAcceptance::bundleVersion(std::span<const std::uint8_t> infoPlist) {
    // libplist takes lengths as 32-bit numbers, so a longer input is turned away instead of being
    // cut short.
    if (infoPlist.empty() || infoPlist.size() > std::numeric_limits<std::uint32_t>::max()) return {};
    plist_t root = core::parsePlist(infoPlist);
    if (!root) return {};
    // Frees the whole tree on each return below; the texts are already held as strings of their
    // own by then.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) return {};
    return {plistString(root, "CFBundleShortVersionString"), plistString(root, "CFBundleVersion")};
}

// Writes a fixed set of fields on one line, with "-" for an absent one, as in "accepted=false
// reason=untrustedSignature:verify identifier=- team=- developerID=false version=- build=-".
std::string LegacyUpdateAcceptance::report(const Verdict& v) {
    return std::string("accepted=") + (v.accepted ? "true" : "false") + " reason=" + v.reason +
           " identifier=" + field(v.identifier) + " team=" + field(v.teamID) +
           " developerID=" + (v.developerID ? "true" : "false") + " version=" + field(v.version) +
           " build=" + field(v.build);
}

int LegacyUpdateAcceptance::run(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // If the path cannot be made absolute, it is checked as given.
    const Verdict verdict = check(ec ? fs::path(path) : absolute, platform::SystemCodeSignatureCheck(),
                                  platform::PlatformPaths::fromEnvironment().temporaryRoot());
    std::cout << report(verdict) << '\n' << std::flush;
    // The status is 0 only for an accepted update, so a script can decide without reading the
    // line.
    return verdict.accepted ? 0 : 1;
}

}  // namespace lumorra::mackit
