#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::mackit {

// What reading a job's property-list file gave.
struct LaunchAgentPlistRead {
    // The file's bytes.
    struct Data {
        std::vector<std::uint8_t> bytes;
        bool operator==(const Data&) const = default;
    };
    // No such file.
    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    // Any other failure to read it: not a regular file, a link, too large, an I/O error.
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };

    std::variant<Data, Absent, Unreadable> state;

    static LaunchAgentPlistRead data(std::vector<std::uint8_t> bytes) { return {Data{std::move(bytes)}}; }
    static LaunchAgentPlistRead absent() { return {Absent{}}; }
    static LaunchAgentPlistRead unreadable() { return {Unreadable{}}; }

    bool operator==(const LaunchAgentPlistRead&) const = default;
};

}  // namespace lumorra::mackit
