#pragma once

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/FileSystem.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::network {

// The answer of NetworkPeerPins::check.
struct NetworkPinVerdict {
    struct Changed {  // another key is remembered for the device; it stays remembered
        std::string previousKeyId;
        bool operator==(const Changed&) const = default;
    };
    struct FirstSeen {  // nothing was remembered; the key given now is
        bool operator==(const FirstSeen&) const = default;
    };
    struct Known {  // the key given is the remembered one
        bool operator==(const Known&) const = default;
    };

    std::variant<Changed, FirstSeen, Known> value;

    bool operator==(const NetworkPinVerdict&) const = default;
};

// The pins file could not be read as a document, or not be replaced. code() "fileReadCorruptFile" or
// "fileWriteUnknown".
class NetworkPinsError : public core::Error {
public:
    enum class Kind { fileReadCorruptFile, fileWriteUnknown };

    NetworkPinsError(Kind kind, const std::string& detail);

    Kind kind() const noexcept { return kind_; }
    std::string typeName() const override { return "NetworkPinsError"; }

private:
    Kind kind_;
};

// The key identifier first accepted for each peer device of each account, in one JSON file
// ({"v":1,"pins":{account:{device:keyId}}}). Every call reads the file afresh and runs under one lock of
// the whole process. A file that exists but cannot be read as a document (also one that cannot be read
// at all) fails the call and is never replaced, so no pin is lost. A save writes a temporary sibling
// and renames it over the file.
class NetworkPeerPins {
public:
    // A pins file grows by one short entry per device; anything larger is not ours.
    static constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;

    explicit NetworkPeerPins(std::filesystem::path file, core::FileSystem& fs = core::FileSystem::system());

    const std::filesystem::path& file() const { return file_; }

    // Remembers a first sighting (and saves it); a changed key leaves the file untouched.
    NetworkPinVerdict check(const std::string& accountId, const std::string& deviceId, const std::string& keyId) const;
    // Remembers the key, replacing any other, and always saves.
    void trust(const std::string& accountId, const std::string& deviceId, const std::string& keyId) const;

private:
    std::filesystem::path file_;
    core::FileSystem* fs_;
};

}  // namespace lumorra::network
