#pragma once

#include <string>
#include <utility>

namespace lumorra::protocol {

// How a picture is placed in a viewport. Any text is accepted; every text but "fill" acts as "fit".
struct RemoteContentMode {
    std::string rawValue;

    RemoteContentMode() : rawValue("fit") {}
    explicit RemoteContentMode(std::string raw) : rawValue(std::move(raw)) {}

    static RemoteContentMode fit() { return RemoteContentMode("fit"); }
    static RemoteContentMode fill() { return RemoteContentMode("fill"); }

    bool operator==(const RemoteContentMode&) const = default;
};

}  // namespace lumorra::protocol
