#include "LumorraNetwork/agent/NetworkActivityWriter.h"

#include "LumorraCore/files/OwnedAppendFile.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

namespace lumorra::network {

namespace {

constexpr std::string_view kPrefix = "network-";
constexpr std::string_view kSuffix = ".jsonl";

bool isUnescaped(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string_view NetworkActivityWriteError::caseName(Kind kind) noexcept {
    return kind == Kind::io ? "io" : "tooLarge";
}

NetworkActivityWriter::NetworkActivityWriter(std::filesystem::path root, core::Clock& clock, core::FileSystem& fs)
    : root_(std::move(root)), clock_(&clock), fs_(&fs) {}

std::string NetworkActivityWriter::day(core::WallPoint time) {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text.data();
}

std::string NetworkActivityWriter::folderName(std::string_view accountId) {
    std::string name;
    const bool onlyDots = !accountId.empty() && accountId.find_first_not_of('.') == std::string_view::npos;
    for (const char c : accountId) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnescaped(byte) && !(onlyDots && c == '.')) name += c;
        else appendEscaped(name, byte);
    }
    return name;
}

void NetworkActivityWriter::prune(const std::filesystem::path& directory, core::WallPoint today) const {
    const std::string cutoff = day(today - retention);
    std::vector<std::string> names;
    if (fs_->listDirectory(directory, names) < 0) return;
    for (const std::string& name : names) {
        if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
        if (name.size() < kPrefix.size() + kSuffix.size()) continue;
        const std::string_view middle =
            std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        if (middle.size() == 10 && middle < cutoff) fs_->unlink(directory / name);
    }
}

void NetworkActivityWriter::append(const std::string& accountId, const nlohmann::json& entry) const {
    std::string line = core::writeCanonicalJson(entry);
    if (line.size() + 1 > maxEntryBytes) throw NetworkActivityWriteError::tooLarge();
    line += '\n';

    const std::filesystem::path directory = root_ / folderName(accountId);
    core::createPrivateDirectory(directory, {.createParents = true, .resetMode = true}, *fs_);

    const std::string today = day(clock_->wall());
    prune(directory, clock_->wall());

    const std::filesystem::path file = directory / (std::string(kPrefix) + today + std::string(kSuffix));
    // Never through a link, never into a FIFO (nor waiting for one), nor into a file that is not ours alone.
    const int fd = core::openOwnedFileForAppend(file, *fs_);
    if (fd < 0) throw NetworkActivityWriteError::io(-fd);
    fs_->fchmod(fd, 0600);
    const ssize_t written =
        fs_->write(fd, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    fs_->close(fd);
    if (written < 0) throw NetworkActivityWriteError::io(static_cast<int>(-written));
    // A short write says no errno of its own.
    if (static_cast<std::size_t>(written) != line.size()) throw NetworkActivityWriteError::io(EIO);
}

}  // namespace lumorra::network
