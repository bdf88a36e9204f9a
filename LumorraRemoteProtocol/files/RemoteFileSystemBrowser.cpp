/*
 * Gives access to a few local folders by root and component path, and turns errors into protocol
 * failures. Both list and resolveFile start with resolve, which follows links and refuses a
 * location outside the root's folder; list then reads the folder, while resolveFile checks that a
 * single file can be sent. Refusals are thrown as RemoteFileTransferFailureError, and the failure
 * overloads translate errors of other types into the same set of codes.
 */
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraPlatform/files/PlatformFileError.h"
#include "LumorraPlatform/files/SystemFileAccess.h"
#include "LumorraPlatform/files/SystemFileNameOrder.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "files/OpenDirectory.h"
#include "files/RemoteFileListingRules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace lumorra::protocol {
namespace {

namespace rules = RemoteFileListingRules;
namespace fs = std::filesystem;

[[noreturn]] void fail(RemoteFileTransferFailure failure) { throw RemoteFileTransferFailureError(std::move(failure)); }

// Every link of the existing part followed, "." and ".." and a final "/" gone; the part that does not
// exist is taken as written.
fs::path resolvedLocation(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    // A missing tail is no error for weakly_canonical; what arrives here is, for example, a loop
    // of links.
    if (error) fail(RemoteFileSystemBrowser::posixFailure(error.value()));
    return core::standardizedPath(resolved);
}

// Compares text only, so both paths must have been resolved before. The added "/" ends the prefix
// at a whole component: without it "/home/u/Desktop2" would pass as lying within
// "/home/u/Desktop". A base of "/" already ends that way.
bool liesWithin(const fs::path& candidate, const fs::path& base) {
    const std::string& c = candidate.native();
    std::string prefix = base.native();
    if (c == prefix) return true;
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    return c.starts_with(prefix);
}

// Describes one child relative to the open directory, so the folder's path is not looked up again.
// A link is not followed and therefore counts as other, whatever it points to. The result is empty
// when the child cannot be examined, for instance because it vanished after readdir returned its
// name.
std::optional<rules::ChildFacts> childFacts(int directory, const char* name) {
    struct ::statx facts {};
    if (::statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &facts) != 0 ||
        !(facts.stx_mask & STATX_TYPE))
        return std::nullopt;
    rules::ChildFacts out;
    out.type = S_ISDIR(facts.stx_mode)   ? rules::ChildType::folder
               : S_ISREG(facts.stx_mode) ? rules::ChildType::regularFile
                                         : rules::ChildType::other;
    // The kernel marks in stx_mask which fields it filled; size and time stay unset when it gave
    // none, so that a zero is not taken for a real value.
    if (facts.stx_mask & STATX_SIZE) out.size = static_cast<std::int64_t>(facts.stx_size);
    if (facts.stx_mask & STATX_MTIME) out.modified = rules::Timestamp{facts.stx_mtime.tv_sec, facts.stx_mtime.tv_nsec};
    return out;
}

// The range check comes before the narrowing: 4294967298 would otherwise shrink to 2, which is
// ENOENT, and be reported as notFound.
RemoteFileTransferFailure posixOf(std::int64_t code) {
    if (code < std::numeric_limits<std::int32_t>::min() || code > std::numeric_limits<std::int32_t>::max())
        return RemoteFileTransferFailure::ioError();
    return RemoteFileSystemBrowser::posixFailure(static_cast<std::int32_t>(code));
}

// Looks from the most specific source to the least: known Cocoa codes, then an underlying POSIX
// error, then a POSIX code of the error itself. A Cocoa code outside the switch falls through, so
// its underlying error can still decide.
RemoteFileTransferFailure platformFailure(const platform::PlatformFileError& error) {
    using platform::FileErrorDomain;
    if (error.error().domain == FileErrorDomain::cocoa) {
        switch (error.error().code) {
            case 4:    // no such file
            case 260:  // no such file on read
                return RemoteFileTransferFailure::notFound();
            case 257:  // no read permission
            case 513:  // no write permission
                return RemoteFileTransferFailure::permissionDenied();
            default:
                break;
        }
    }
    if (error.underlying() && error.underlying()->domain == FileErrorDomain::posix) return posixOf(error.underlying()->code);
    if (error.error().domain == FileErrorDomain::posix) return posixOf(error.error().code);
    return RemoteFileTransferFailure::ioError();
}

RemoteFileTransferFailure fileErrorFailure(const core::FileError& error) {
    // An error number says more than the kind, so the kind counts only when the number is 0.
    if (error.errorNumber() != 0) return RemoteFileSystemBrowser::posixFailure(error.errorNumber());
    switch (error.kind()) {
        case core::FileError::Kind::notFound:
        // Grouped with notFound to agree with posixFailure, where ENOTDIR does the same.
        case core::FileError::Kind::notDirectory:
            return RemoteFileTransferFailure::notFound();
        case core::FileError::Kind::permissionDenied:
            return RemoteFileTransferFailure::permissionDenied();
        default:
            return RemoteFileTransferFailure::ioError();
    }
}

}  // namespace

// A null access or order is replaced by the system service. Those pointers get a deleter that does
// nothing, because the services are not owned here and must survive this object.
RemoteFileSystemBrowser::RemoteFileSystemBrowser(Roots roots, std::shared_ptr<const platform::FileAccess> access,
                                                 std::shared_ptr<const platform::FileNameOrder> order)
    : roots_(std::move(roots)), access_(std::move(access)), order_(std::move(order)) {
    // The shared system services live for the whole process.
    if (!access_) access_ = std::shared_ptr<const platform::FileAccess>(&platform::SystemFileAccess::shared(), [](auto*) {});
    if (!order_) order_ = std::shared_ptr<const platform::FileNameOrder>(&platform::SystemFileNameOrder::shared(), [](auto*) {});
}

// Only joins names to home and does not check that the folders exist; a missing one shows up as
// notFound when it is listed.
RemoteFileSystemBrowser::Roots RemoteFileSystemBrowser::userFolders(const fs::path& home) {
    return {
        {RemoteFileRoot::downloads(), home / "Downloads"},
        {RemoteFileRoot::desktop(), home / "Desktop"},
        {RemoteFileRoot::documents(), home / "Documents"},
    };
}

// Maps a root and its components to a resolved local path. An empty path gives the root's folder
// itself. The result need not exist, since the missing part of a path is kept as written; both
// callers here therefore stat it.
fs::path RemoteFileSystemBrowser::resolve(const RemoteFileRoot& root, std::span<const std::string> path) const {
    const auto folder = roots_.find(root);
    if (folder == roots_.end()) fail(RemoteFileTransferFailure::notFound());
    // An invalid component is a place that does not exist, not a bad name: nothing of the local disk
    // is revealed by telling them apart.
    if (!RemoteFileNaming::isValidPath(path)) fail(RemoteFileTransferFailure::notFound());

    // The base is resolved as well, because the folder may itself be a link. If Documents leads to
    // /data/docs, its children resolve below /data/docs and would fail a comparison with the
    // unresolved path.
    const fs::path base = resolvedLocation(folder->second);
    fs::path joined = base;
    for (const auto& component : path) joined /= component;
    fs::path candidate = resolvedLocation(joined);
    // Decided after links were followed: a link inside the folder that leads to /etc is refused
    // here, although its components are valid names.
    if (!liesWithin(candidate, base)) fail(RemoteFileTransferFailure::notFound());
    return candidate;
}

// Reads the whole folder before sorting and cutting, so the limit keeps the first entries in
// display order and not those the disk happened to return first.
RemoteFileListing RemoteFileSystemBrowser::list(const RemoteFileRoot& root, std::span<const std::string> path) const {
    const fs::path location = resolve(root, path);
    struct ::stat facts {};
    if (::stat(location.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) fail(RemoteFileTransferFailure::notFound());

    OpenDirectory directory(location);
    if (!directory.get()) fail(posixFailure(errno));
    std::vector<RemoteFileEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end;
        // clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* child = ::readdir(directory.get());
        if (!child) {
            if (errno != 0) fail(posixFailure(errno));
            break;
        }
        const std::string_view name = child->d_name;
        // The leading dot drops hidden files and also "." and "..". Names the protocol cannot
        // carry are skipped without failing the listing.
        if (!RemoteFileNaming::isValidWireName(name) || name.front() == '.') continue;
        // The rules may decline a child by returning nothing, and they also receive the case in
        // which no facts could be read.
        if (auto entry = rules::entry(name, childFacts(::dirfd(directory.get()), child->d_name)))
            entries.push_back(std::move(*entry));
    }

    // Folders come first, then the name order applies; names that compare equal keep the order in
    // which they were read.
    std::stable_sort(entries.begin(), entries.end(), [this](const RemoteFileEntry& a, const RemoteFileEntry& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return order_->compare(a.name, b.name) < 0;
    });
    RemoteFileListing listing;
    listing.root = root;
    listing.path.assign(path.begin(), path.end());
    const auto limit = static_cast<std::size_t>(RemoteFileTransferLimits::maximumListEntries);
    // Must be taken before the resize. With a limit of 400, a folder of 450 entries gives 400 and
    // truncated = true, one of exactly 400 is complete.
    listing.truncated = entries.size() > limit;
    if (listing.truncated) entries.resize(limit);
    listing.entries = std::move(entries);
    return listing;
}

fs::path RemoteFileSystemBrowser::resolveFile(const RemoteFileRoot& root, std::span<const std::string> path) const {
    // An empty path stands for the root's folder, which is never a single file.
    if (path.empty()) fail(RemoteFileTransferFailure::notFound());
    const fs::path location = resolve(root, path);
    struct ::stat facts {};
    // Unlike list, this passes the cause on, so a denied lookup is reported as permissionDenied
    // and not as notFound.
    if (::stat(location.c_str(), &facts) != 0) fail(posixFailure(errno));
    if (!S_ISREG(facts.st_mode)) fail(RemoteFileTransferFailure::notFound());
    // A file of exactly the maximum size still passes.
    if (static_cast<std::uint64_t>(facts.st_size) > RemoteFileTransferLimits::maximumFileBytes)
        fail(RemoteFileTransferFailure::tooLarge());
    if (!access_->isReadable(location)) fail(RemoteFileTransferFailure::permissionDenied());
    return location;
}

// Tries the known error types in turn and falls back to ioError, so a caller always gets a code
// that can be sent.
RemoteFileTransferFailure RemoteFileSystemBrowser::failure(const std::exception& error) noexcept {
    if (const auto* failure = dynamic_cast<const RemoteFileTransferFailureError*>(&error)) return failure->failure();
    if (const auto* platformError = dynamic_cast<const platform::PlatformFileError*>(&error))
        return platformFailure(*platformError);
    // Also catches std::filesystem::filesystem_error, which derives from system_error.
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = systemError->code().category();
        // Only these two categories hold errno values here; a number from another category could
        // match ENOENT by accident.
        if (category == std::generic_category() || category == std::system_category())
            return posixFailure(systemError->code().value());
        return RemoteFileTransferFailure::ioError();
    }
    if (const auto* fileError = dynamic_cast<const core::FileError*>(&error)) return fileErrorFailure(*fileError);
    return RemoteFileTransferFailure::ioError();
}

RemoteFileTransferFailure RemoteFileSystemBrowser::failure(std::exception_ptr error) noexcept {
    // Rethrowing a null pointer is undefined, so it is answered before the try.
    if (!error) return RemoteFileTransferFailure::ioError();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return failure(thrown);
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception.
        return RemoteFileTransferFailure::ioError();
    }
}

// The single place where error numbers become protocol codes, used for system calls and translated
// exceptions alike. A number not listed, such as EIO, ends as ioError.
RemoteFileTransferFailure RemoteFileSystemBrowser::posixFailure(std::int32_t errorNumber) {
    switch (errorNumber) {
        case EPERM:
        case EACCES:
            return RemoteFileTransferFailure::permissionDenied();
        case ENOENT:
        case ENOTDIR:
            return RemoteFileTransferFailure::notFound();
        case ENOSPC:
            return RemoteFileTransferFailure::diskFull();
        default:
            return RemoteFileTransferFailure::ioError();
    }
}

}  // namespace lumorra::protocol
