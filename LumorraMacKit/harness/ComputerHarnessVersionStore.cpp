/*
 * Keeps runtimes as folders under runtime/versions, each named by the SHA-256 of its manifest, and
 * selects one through the links "active" and "previous". Installing copies the bundle into a
 * hidden staging folder, checks that copy and renames it into place; it touches no link, so
 * activation is the separate switch call. A switch moves "previous", then "active", then writes
 * pointer.json as a record. Pruning works from the active id it is given and from whatever
 * "previous" links to at that moment.
 */
#include "LumorraMacKit/harness/ComputerHarnessVersionStore.h"

#include "LumorraCore/files/RemoveTree.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/process/Process.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <vector>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// The file layer reports failure as a negative errno, so the sign is turned back here: -ENOENT
// becomes ENOENT.
[[noreturn]] void failWith(int result, const fs::path& path) { throw core::FileError::fromErrno(-result, path); }

void check(int result, const fs::path& path) {
    if (result < 0) failWith(result, path);
}

// Uses lstat, so a dangling link counts as existing. A failed lstat, including one denied by
// permissions, reads as absent.
bool exists(core::FileSystem& files, const fs::path& path) {
    struct ::stat status {};
    return files.lstat(path, status) == 0;
}

// Climbs to the nearest existing ancestor, then creates folders on the way back down. -EEXIST is
// accepted because another process may make the same folder after the test; comparing a path with
// its parent ends the climb at the root.
void makeDirectories(core::FileSystem& files, const fs::path& path) {
    if (path.empty() || exists(files, path)) return;
    if (path.parent_path() != path) makeDirectories(files, path.parent_path());
    const int made = core::makeFolderDurably(files, path, 0755);
    if (made < 0 && made != -EEXIST) failWith(made, path);
}

// readlink neither terminates its result nor reports truncation. A result that fills all 4096
// bytes may have been cut, so it is refused; 4095 is the longest text returned.
std::optional<std::string> linkText(const fs::path& link) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The destination must not exist yet (O_EXCL), and a source whose last component is a link is
// refused (O_NOFOLLOW).
void copyFile(core::FileSystem& files, const fs::path& from, const fs::path& to, mode_t mode) {
    const int input = files.open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (input < 0) failWith(input, from);
    const core::FileDescriptor in(files, input);
    const int output = files.open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (output < 0) failWith(output, to);
    core::FileDescriptor out(files, output);
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t got = files.read(input, buffer);
        if (got < 0) failWith(static_cast<int>(got), from);
        if (got == 0) break;
        std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(got));
        // A write may take fewer bytes than offered, so the rest of the chunk is offered again
        // until none is left.
        while (!chunk.empty()) {
            const ssize_t wrote = files.write(output, chunk);
            if (wrote < 0) failWith(static_cast<int>(wrote), to);
            chunk = chunk.subspan(static_cast<std::size_t>(wrote));
        }
    }
    // The umask must not narrow what the bundle's file allows (node stays executable).
    check(files.fchmod(output, mode), to);
    // Closed by hand because a write error can first show up at close, and a destructor could not
    // report it.
    if (const int closed = out.reset(); closed < 0) failWith(closed, to);
}

// Links are copied as links; nothing is followed out of the source.
void copyTree(core::FileSystem& files, const fs::path& from, const fs::path& to) {
    // lstat classifies the entry itself; stat would follow a link and copy what it points to.
    struct ::stat status {};
    check(files.lstat(from, status), from);
    if (S_ISLNK(status.st_mode)) {
        const std::optional<std::string> target = linkText(from);
        if (!target) throw core::FileError(core::FileError::Kind::io, from);
        if (::symlink(target->c_str(), to.c_str()) != 0) throw core::FileError::fromErrno(errno, to);
    } else if (S_ISDIR(status.st_mode)) {
        // The folder has to exist before its children are copied. One that is already there fails
        // the copy instead of being merged into.
        check(files.mkdir(to, status.st_mode & 07777), to);
        std::vector<std::string> names;
        check(files.listDirectory(from, names), from);
        for (const std::string& name : names) copyTree(files, from / name, to / name);
    } else if (S_ISREG(status.st_mode)) {
        copyFile(files, from, to, status.st_mode & 07777);
    } else {
        // Sockets, pipes and devices end the whole copy with an error; they are not skipped.
        throw core::FileError(core::FileError::Kind::notRegular, from);
    }
}

fs::path harnessFolder(const fs::path& home) { return home / ".lumorra" / "computer-harness"; }

// The random part keeps concurrent installs and link replacements from choosing the same temporary
// name. The prefixes passed in start with a dot, which is also what makes pruning pass over these
// names.
std::string freshName(std::string_view prefix) { return std::string(prefix) + core::Uuid::random().upperText(); }

}  // namespace

ComputerHarnessVersionStore::ComputerHarnessVersionStore(fs::path homeDirectory, core::FileSystem& files,
                                                         SelfCheck selfCheck)
    : home_(std::move(homeDirectory)), files_(files), selfCheck_(std::move(selfCheck)) {}

fs::path ComputerHarnessVersionStore::runtimeRoot() const { return harnessFolder(home_) / "runtime"; }

// Returns the version id, the version "active" linked to on entry, and whether the id can be used.
// Without a readable manifest the linked version stands in for the id, and success only means that
// such a link exists.
ComputerHarnessVersionStore::Install ComputerHarnessVersionStore::installComputerHarnessRuntime(
    const std::optional<fs::path>& bundled) {
    const std::optional<std::string> existing = computerHarnessLinkedVersion(runtimeRoot() / "active");
    std::optional<std::vector<std::uint8_t>> manifest;
    if (bundled) {
        try {
            manifest = core::readRegularFile(*bundled / "manifest.json", ComputerHarnessLaunchPolicy::maximumManifestBytes,
                                             files_);
        } catch (const std::exception&) {
            manifest.reset();
        }
    }
    if (!manifest) return {existing, existing, existing.has_value()};
    // Only the manifest's bytes decide the id. A bundle whose other files change under the same
    // manifest maps to the same folder, and is not copied again while that folder passes the
    // check.
    const std::string id = core::hexEncode(core::Sha256::hash(*manifest));
    const fs::path versions = runtimeRoot() / "versions";
    const fs::path target = versions / id;
    if (computerHarnessKoffiSelfCheck(target)) return {id, existing, true};
    // A broken copy of the running version is left as it is.
    if (existing == id) return {id, existing, false};

    // Staging sits beside the target, so the final rename stays within one parent folder and
    // publishes the copy in a single step.
    const fs::path staging = versions / freshName(".staging-");
    makeDirectories(files_, versions);
    check(files_.mkdir(staging, 0755), staging);
    // Runs on each way out, exceptions included. After a successful rename the staging name is
    // gone, so the installed copy is not affected.
    struct Cleanup {
        core::FileSystem& files;
        fs::path path;
        ~Cleanup() { removeTree(files, path); }
    } cleanup{files_, staging};
    copyComputerHarnessRuntimeSlice(*bundled, staging);
    // Checked before it gets its real name: a copy that fails is dropped with the staging folder,
    // and whatever stood at the target stays there.
    if (!computerHarnessKoffiSelfCheck(staging)) return {id, existing, false};

    // A target that failed its check is moved away, not deleted, so it can be put back if the new
    // copy cannot take its place.
    std::optional<fs::path> setAside;
    if (exists(files_, target)) {
        setAside = versions / freshName(".incomplete-");
        check(files_.rename(target, *setAside, core::RenameMode::noReplace), target);
    }
    // noReplace makes this fail when something else has taken the target name in the meantime. The
    // error reported is that of this move, whatever comes of putting the old folder back.
    if (const int moved = files_.rename(staging, target, core::RenameMode::noReplace); moved < 0) {
        if (setAside) files_.rename(*setAside, target, core::RenameMode::noReplace);
        failWith(moved, target);
    }
    // The copy's name is on disk only once its folder is.
    check(core::syncFolder(files_, versions), versions);
    // Deleted last, once the new copy is in place and the folder is synced.
    if (setAside) removeTree(files_, *setAside);
    return {id, existing, true};
}

// Tests for the needed files first, so an incomplete folder is turned down without starting a
// process. After that the version's own node has to exit with status 0 and without a signal. The
// caller is blocked while it runs.
bool ComputerHarnessVersionStore::computerHarnessKoffiSelfCheck(const fs::path& versionDirectory) const {
    // A check given at construction replaces the whole test, file checks included.
    if (selfCheck_) return selfCheck_(versionDirectory);
    const fs::path node = versionDirectory / "bin" / "node";
    const fs::path koffi = versionDirectory / "computer-harness" / "qvt" / "node_modules" / "koffi";
    std::error_code error;
    if (!AgentBridgeRuntimeProbe::isRunnableFile(node) ||
        !fs::exists(versionDirectory / "computer-harness" / "dist" / "cli.js", error) ||
        !fs::exists(versionDirectory / "computer-harness" / "qvt" / "lib" / "bin.js", error) ||
        !fs::is_directory(koffi, error)) {
        return false;
    }
    const std::string origin = "file://" + (versionDirectory / "lumorra-origin" / "src" / "node-dial.mjs").string();
    core::ProcessSpec spec;
    spec.executable = node.string();
    spec.arguments = ComputerHarnessLaunchPolicy::koffiSelfCheckArguments(koffi.string(), origin);
    spec.nullInput = true;
    // 64 << 10 is 65536 bytes. The output itself is not read; the verdict rests on the exit alone.
    spec.outputLimit = 64 << 10;
    const core::ProcessResult result = core::runProcessBlocking(std::move(spec));
    return result.status == 0 && !result.signal;
}

// Entries the bundle lacks are skipped without an error, so it is the self-check that decides
// whether the copy is complete.
void ComputerHarnessVersionStore::copyComputerHarnessRuntimeSlice(const fs::path& from, const fs::path& to) {
    for (const char* entry : sliceEntries) {
        const fs::path source = from / entry;
        if (!exists(files_, source)) continue;
        const fs::path destination = to / entry;
        makeDirectories(files_, destination.parent_path());
        // copyTree refuses a destination that exists, so anything already at this place has to go
        // first.
        removeTree(files_, destination);
        copyTree(files_, source, destination);
    }
}

// With A active, switching to B sets "previous" to versions/A, then "active" to versions/B, and
// records B with A. "previous" goes first so that a failure between the two steps leaves A active
// and not forgotten.
void ComputerHarnessVersionStore::switchComputerHarnessActive(const std::string& versionID) {
    makeDirectories(files_, runtimeRoot());
    const std::optional<std::string> current = computerHarnessLinkedVersion(runtimeRoot() / "active");
    if (current && *current != versionID) replaceComputerHarnessLink(runtimeRoot() / "previous", "versions/" + *current);
    replaceComputerHarnessLink(runtimeRoot() / "active", "versions/" + versionID);
    std::optional<std::string> previousCompatible;
    // Switching to the version already active keeps the recorded predecessor; taking the current
    // one would name the version as its own predecessor.
    if (current == versionID) {
        if (const std::optional<Pointer> pointer = computerHarnessPointer(home_)) previousCompatible = pointer->previousCompatible;
    } else {
        previousCompatible = current;
    }
    persistComputerHarnessPointer(versionID, previousCompatible);
}

// symlink cannot overwrite a name, so a new link is made beside the old one and renamed over it.
// Readers see the old link or the new one, with no gap between. The destination is relative and
// resolves from the link's own folder.
void ComputerHarnessVersionStore::replaceComputerHarnessLink(const fs::path& link, const std::string& destination) {
    const fs::path temporary = link.parent_path() / freshName(".link-");
    if (::symlink(destination.c_str(), temporary.c_str()) != 0) throw core::FileError::fromErrno(errno, temporary);
    if (files_.rename(temporary, link, core::RenameMode::replace) != 0) {
        files_.unlink(temporary);
        throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidRuntimePath);
    }
    check(core::syncFolder(files_, link.parent_path()), link.parent_path());
}

// Does nothing without an active id, since the reader rejects a record that lacks one. Being
// noexcept, it lets a switch whose links are already in place succeed even when the record cannot
// be written.
void ComputerHarnessVersionStore::persistComputerHarnessPointer(const std::optional<std::string>& active,
                                                                const std::optional<std::string>& previousCompatible) noexcept {
    if (!active || active->empty()) return;
    try {
        const nlohmann::json pointer = {
            {"active", *active},
            {"previousCompatible", previousCompatible ? nlohmann::json(*previousCompatible) : nlohmann::json(nullptr)},
            {"protocolVersion", 2},
        };
        const std::string text = core::writeIndentedCanonicalJson(pointer) + "\n";
        makeDirectories(files_, runtimeRoot());
        core::writeFileAtomically(runtimeRoot() / "pointer.json",
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                  {.mode = 0644}, files_);
    } catch (const std::exception&) {
        // The links are what the runtime follows; the pointer is only their record.
    }
}

// A missing, oversized (over 1 << 20, or 1048576, bytes) or malformed file, or one without a
// non-empty "active", gives no pointer. A "previousCompatible" that is null or not a string is
// merely left out.
std::optional<ComputerHarnessVersionStore::Pointer> ComputerHarnessVersionStore::computerHarnessPointer(
    const fs::path& homeDirectory) {
    try {
        const auto bytes = core::readRegularFile(harnessFolder(homeDirectory) / "runtime" / "pointer.json", 1 << 20);
        if (!bytes) return std::nullopt;
        const nlohmann::json value = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!value.is_object()) return std::nullopt;
        const auto active = value.find("active");
        if (active == value.end() || !active->is_string() || active->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        Pointer pointer{active->get<std::string>(), std::nullopt};
        if (const auto previous = value.find("previousCompatible"); previous != value.end() && previous->is_string()) {
            pointer.previousCompatible = previous->get<std::string>();
        }
        return pointer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Reads only the link's text: "versions/abc" gives "abc" whether or not that folder exists, and a
// target written any other way gives nothing.
std::optional<std::string> ComputerHarnessVersionStore::computerHarnessLinkedVersion(const fs::path& link) {
    const std::optional<std::string> text = linkText(link);
    constexpr std::string_view prefix = "versions/";
    if (!text || !text->starts_with(prefix)) return std::nullopt;
    return text->substr(prefix.size());
}

// Best effort: an exception ends the pruning and leaves the remaining versions in place.
void ComputerHarnessVersionStore::pruneComputerHarnessVersions(const std::string& active) noexcept {
    try {
        const std::set<std::string> keep = ComputerHarnessLaunchPolicy::keepVersionIDs(
            active, computerHarnessLinkedVersion(runtimeRoot() / "previous"));
        std::vector<std::string> names;
        if (files_.listDirectory(runtimeRoot() / "versions", names) != 0) return;
        for (const std::string& name : names) {
            // Dot names are staging or set-aside folders, which may belong to an install still
            // running.
            if (name.starts_with(".") || keep.contains(name)) continue;
            removeTree(files_, runtimeRoot() / "versions" / name);
        }
    } catch (const std::exception&) {
    }
}

}  // namespace lumorra::mackit
