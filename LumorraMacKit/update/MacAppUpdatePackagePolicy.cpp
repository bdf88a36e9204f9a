/*
 * Recognises zip data by its first bytes, finds the app in an unpacked folder and reads the
 * signer's details from the text of a code signature dump. The folder search is recursive and
 * sorted, so the same tree gives the same answer whatever order the file system lists it in. The
 * dump is cut into lines and trimmed before its prefixes are matched.
 */
#include "LumorraMacKit/update/MacAppUpdatePackagePolicy.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace lumorra::mackit {

namespace fs = std::filesystem;

// The third byte tells the kinds of zip record apart: 3 starts a file entry, 5 the end record of
// an empty archive, 7 a split or spanned one. Fewer than four bytes give false.
bool MacAppUpdatePackagePolicy::isZip(std::span<const std::uint8_t> header) {
    return header.size() >= 4 && header[0] == 0x50 && header[1] == 0x4B &&
           (header[2] == 3 || header[2] == 5 || header[2] == 7);
}

namespace {

bool isRealDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Depth first: a real folder of the app's name directly inside wins, then another entry of that
// name, then the subfolders in path order. An unreadable subfolder gives none, and the caller goes
// on to the next one.
std::optional<fs::path> search(const fs::path& directory) {
    const fs::path direct = directory / MacAppUpdatePackagePolicy::appName;
    if (isRealDirectory(direct)) return direct;

    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return std::nullopt;
    struct Entry {
        fs::path path;
        fs::file_type type;
    };
    std::vector<Entry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().string();
        if (name.starts_with('.')) continue;
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        entries.push_back({it->path(), typeError ? fs::file_type::unknown : type});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check of ec; without this test a partial listing would pass as complete.
    if (ec) return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    // A plain file of the app's name still counts here; a link of that name does not.
    for (const Entry& e : entries) {
        if (e.path.filename() == MacAppUpdatePackagePolicy::appName && e.type != fs::file_type::symlink) return e.path;
    }
    for (const Entry& e : entries) {
        // Links are not followed, which also keeps the recursion free of cycles. Other .app
        // bundles are not entered, so an app nested within one is not found.
        if (e.type != fs::file_type::directory || e.path.extension() == ".app") continue;
        if (auto found = search(e.path)) return found;
    }
    return std::nullopt;
}

// Splits at U+000A to U+000D, U+0085, U+2028 and U+2029 in the UTF-8 text (bytes that are not well formed stay in the
// line); empty lines are dropped, so CR LF needs no case of its own.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    // Moves both start and i past the separator. In "a\r\nb" the CR cuts out "a", the LF right
    // after it finds an empty line and adds nothing, and the final call adds "b".
    auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) out.push_back(text.substr(start, end - start));
        start = i = next;
    };
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x0A && byte <= 0x0D) {
            cut(i, i + 1);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(i, i + 2);
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, i + 3);
        } else {
            ++i;
        }
    }
    cut(text.size(), text.size());
    return out;
}

std::string_view trimmed(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

std::optional<fs::path> MacAppUpdatePackagePolicy::findApp(const fs::path& directory) { return search(directory); }

std::optional<MacAppUpdatePackagePolicy::Signature> MacAppUpdatePackagePolicy::parseCodeSignDump(std::string_view text) {
    static constexpr std::string_view identifierPrefix = "Identifier=", teamPrefix = "TeamIdentifier=",
                                      developerIDPrefix = "Authority=Developer ID Application:";
    std::optional<std::string> identifier, team;
    bool developerID = false;
    for (std::string_view line : lines(text)) {
        line = trimmed(line);
        // The prefix must open the line, so "TeamIdentifier=X" does not match here and reaches the
        // next branch. If a key occurs twice, the later line wins.
        if (line.starts_with(identifierPrefix)) {
            identifier = std::string(line.substr(identifierPrefix.size()));
        } else if (line.starts_with(teamPrefix)) {
            team = std::string(line.substr(teamPrefix.size()));
        } else if (line.starts_with(developerIDPrefix)) {
            developerID = true;
        }
    }
    // Both values are required, but a missing Developer ID authority is no failure: it is returned
    // as false for the caller to judge.
    if (!identifier || identifier->empty() || !team || team->empty()) return std::nullopt;
    return Signature{*identifier, *team, developerID};
}

}  // namespace lumorra::mackit
