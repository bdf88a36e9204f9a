#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/errors/CaseError.h"
#include "LumorraCore/files/FileSystem.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumorra::network {

enum class NetworkActivityFault {
    io,        // opening or writing the day file failed; errorNumber() says why
    tooLarge,  // the entry's line would pass maxEntryBytes
};

// code() "NetworkActivityWriteError.<case>"; io's description is "io(<errno>)".
class NetworkActivityWriteError : public core::CaseError<NetworkActivityWriteError, NetworkActivityFault> {
public:
    using Kind = NetworkActivityFault;
    static constexpr std::string_view kTypeName = "NetworkActivityWriteError";
    static std::string_view caseName(Kind kind) noexcept;

    static NetworkActivityWriteError io(int errorNumber) { return {Kind::io, errorNumber}; }
    static NetworkActivityWriteError tooLarge() { return {Kind::tooLarge, 0}; }

    int errorNumber() const noexcept { return errorNumber_; }

private:
    NetworkActivityWriteError(Kind kind, int errorNumber)
        : CaseError(kind, kind == Kind::io ? std::to_string(errorNumber) : std::string()), errorNumber_(errorNumber) {}

    int errorNumber_;
};

// The daily activity log of each account: one compact, key-sorted JSON line per entry, appended to
// <root>/<percent-encoded account id>/network-YYYY-MM-DD.jsonl (the UTC day), folders 0700 and files
// 0600; each append removes that account's day files older than 30 days. Appends are serialised by the
// caller; each line goes to the end of the file in one write.
class NetworkActivityWriter {
public:
    static constexpr std::size_t maxEntryBytes = 16'384;  // the line with its line feed
    static constexpr std::chrono::seconds retention{2'592'000};

    NetworkActivityWriter(std::filesystem::path root, core::Clock& clock = core::defaultClock(),
                          core::FileSystem& fs = core::FileSystem::system());

    const std::filesystem::path& root() const { return root_; }

    // tooLarge before anything on disk changes; the folder's file error; io(errno) for the day file (a
    // short write leaves its part of the line), also for a day file that is a link (ELOOP), a FIFO (ENXIO
    // or EPERM, never a wait) or not this user's file alone (EPERM). A JSON writer error for an entry that
    // has no JSON text.
    void append(const std::string& accountId, const nlohmann::json& entry) const;

    // "YYYY-MM-DD" of the time in UTC.
    static std::string day(core::WallPoint time);
    // The account's folder name: every byte outside "A-Za-z0-9-_.!~*'()" as %XX (upper case); a name of
    // only dots ("." or "..") has its dots encoded too, so no account reaches outside the root.
    static std::string folderName(std::string_view accountId);

private:
    void prune(const std::filesystem::path& directory, core::WallPoint today) const;

    std::filesystem::path root_;
    core::Clock* clock_;
    core::FileSystem* fs_;
};

}  // namespace lumorra::network
