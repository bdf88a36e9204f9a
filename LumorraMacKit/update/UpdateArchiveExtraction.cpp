/*
 * Unpacks a zip archive into a staging folder and gives up at the first entry that breaks a rule.
 * Extraction first adds up the declared sizes, then writes folders and files while only collecting
 * the links, then creates the links and checks where they lead. Bytes are counted again as they
 * are unpacked. A refusal can leave earlier entries in the staging folder, since nothing is
 * removed here.
 */
#include "update/UpdateArchiveExtraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maximumLinkTarget = 4096;

struct ZipCloser {
    // Closes the archive without writing anything back to it.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The components of a relative entry path; none for an absolute one or one with "..".
std::optional<std::vector<std::string>> entryComponents(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs while start is at most the size, so the part after a last slash is seen too, as an
    // empty one that is dropped: "a//./b/" gives a and b. After the final part, start is size + 1
    // and the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// A link's target read lexically from the link's folder: false when it is absolute or climbs above
// the staging folder.
bool targetStaysInside(const std::vector<std::string>& linkParts, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t depth = linkParts.size() - 1;  // the link's folder
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view part = target.substr(start, end - start);
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

// Creates the folders of `parts[0..count)` under `root` as real folders; an existing non-folder or
// link on the way is a refusal.
bool makeFolders(const fs::path& root, const std::vector<std::string>& parts, std::size_t count) {
    fs::path path = root;
    for (std::size_t i = 0; i < count; ++i) {
        path /= parts[i];
        if (::mkdir(path.c_str(), 0755) == 0) continue;
        if (errno != EEXIST) return false;
        // lstat does not follow a link, so a link to a folder is not taken for a folder here. A
        // folder that an earlier entry made is simply reused.
        struct ::stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    }
    return true;
}

fs::path joined(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path path = root;
    for (const std::string& p : parts) path /= p;
    return path;
}

// A link that passed the text check and waits until the files are written.
struct PendingLink {
    std::vector<std::string> parts;
    std::string target;
};

class Extraction {
public:
    Extraction(zip_t* archive, const fs::path& staging, const UpdateArchiveLimits& limits)
        : archive_(archive), staging_(staging), limits_(limits) {}

    bool run() {
        const zip_int64_t count = zip_get_num_entries(archive_, 0);
        // The count and the declared sizes are checked before anything is written. A total equal
        // to the limit still passes.
        if (count < 0 || static_cast<std::uint64_t>(count) > limits_.maximumEntries) return false;
        std::uint64_t declared = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive_, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return false;
            declared += stat.size;
            if (declared > limits_.maximumTotalBytes) return false;
        }
        for (zip_int64_t i = 0; i < count; ++i) {
            if (!entry(static_cast<zip_uint64_t>(i))) return false;
        }
        for (const PendingLink& link : links_) {
            // Links are made in archive order, and makeFolders accepts only real folders on the
            // way. If one link is "a" and a later one is "a/b", the second is refused instead of
            // being created through the first.
            if (!makeFolders(staging_, link.parts, link.parts.size() - 1)) return false;
            // symlink fails when the path is taken, so a link that shares its path with a file, a
            // folder or another link refuses the archive.
            if (::symlink(link.target.c_str(), joined(staging_, link.parts).c_str()) != 0) return false;
        }
        // Each target was checked by its text; now that all links exist, where they really lead.
        std::error_code ec;
        const fs::path root = fs::canonical(staging_, ec);
        if (ec) return false;
        for (const PendingLink& link : links_) {
            // The text check knows nothing of other links, so a target that passes through one can
            // lead elsewhere than it reads. The weak form does not require the final target to
            // exist.
            const fs::path resolved = fs::weakly_canonical(joined(staging_, link.parts), ec);
            if (ec) return false;
            // Compares whole components: with a root of /t/s, the path /t/s2/x differs at the
            // second name, although a plain string prefix would match. The link is inside when the
            // root is used up.
            const auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
            if (rootEnd != root.end()) return false;
        }
        return true;
    }

private:
    bool entry(zip_uint64_t index) {
        const char* rawName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
        if (!rawName) return false;
        const std::string_view name = rawName;
        const auto parts = entryComponents(name);
        if (!parts) return false;
        if (parts->empty()) return name.ends_with('/');  // "./" and the like: nothing to make

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) return false;
        // For Unix entries the upper 16 bits of the attributes hold the file mode; for other
        // systems the mode counts as unknown, 0.
        const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;

        if (name.ends_with('/') || S_ISDIR(mode)) return makeFolders(staging_, *parts, parts->size());
        if (S_ISLNK(mode)) {
            std::string target;
            if (!readAll(index, target, maximumLinkTarget)) return false;
            // symlink stops at the first NUL, so a target containing one would be created as
            // something other than the text checked here.
            if (target.find('\0') != std::string::npos || !targetStaysInside(*parts, target)) return false;
            links_.push_back({*parts, std::move(target)});
            return true;
        }
        // Some writers store only the permission bits; unzip tools read such an entry as a regular file.
        if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) return false;  // devices, FIFOs, sockets
        if (!makeFolders(staging_, *parts, parts->size() - 1)) return false;
        // Keeps the file readable and writable for its owner and drops the write bits of others as
        // well as setuid and setgid: 0444 becomes 0644, and 0777 becomes 0755.
        const mode_t fileMode = mode == 0 ? 0644 : ((mode & 0755) | 0600);
        // O_EXCL makes a second entry for the same path fail, so a duplicate refuses the archive
        // instead of overwriting the first file.
        const int fd = ::open(joined(staging_, *parts).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              fileMode);
        if (fd < 0) return false;
        const bool written = copyTo(index, fd);
        // close comes first in the expression so that the descriptor is released even after a
        // failed copy; an error from close also fails the entry.
        return ::close(fd) == 0 && written;
    }

    // Every byte counts against the total, whatever the archive declared.
    bool take(std::uint64_t n) {
        written_ += n;
        return written_ <= limits_.maximumTotalBytes;
    }

    bool readAll(zip_uint64_t index, std::string& out, std::size_t limit) {
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, 0));
        if (!file) return false;
        std::array<char, 4096> buffer{};
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) return false;
            if (n == 0) return true;
            // Link targets count against the total as well. A target of exactly 4096 bytes passes
            // and one more byte is refused.
            if (!take(static_cast<std::uint64_t>(n)) || out.size() + static_cast<std::size_t>(n) > limit) return false;
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    bool copyTo(zip_uint64_t index, int fd) {
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive_, index, 0));
        if (!file) return false;
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) return false;
            if (n == 0) return true;
            // Counted before the write, so the bytes that would pass the limit do not reach the
            // disk.
            if (!take(static_cast<std::uint64_t>(n))) return false;
            for (zip_int64_t done = 0; done < n;) {
                // write may accept only part of the buffer, so done advances by what was taken. A
                // result of 0 counts as a failure, which keeps the loop from spinning.
                const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += w;
            }
        }
    }

    zip_t* archive_;
    // References to the caller's arguments: an Extraction must not outlive the call that made it.
    const fs::path& staging_;
    const UpdateArchiveLimits& limits_;
    std::uint64_t written_ = 0;
    std::vector<PendingLink> links_;
};

}  // namespace

bool extractUpdateArchive(const fs::path& archive, const fs::path& staging, const UpdateArchiveLimits& limits) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
    if (!zip) return false;
    return Extraction(zip.get(), staging, limits).run();
}

}  // namespace lumorra::mackit
