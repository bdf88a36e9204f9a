/*
 * Joins an origin point and a size into one rectangle value that compares member by member; no
 * constructor checks the numbers, so negative sizes are kept.
 */
#pragma once

#include "LumorraRemoteProtocol/wire/RemotePoint.h"
#include "LumorraRemoteProtocol/wire/RemoteSize.h"

namespace lumorra::protocol {

struct RemoteRect {
    RemotePoint origin;
    RemoteSize size;

    RemoteRect() = default;
    RemoteRect(RemotePoint origin, RemoteSize size) : origin(origin), size(size) {}
    RemoteRect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    bool operator==(const RemoteRect&) const = default;
};

}  // namespace lumorra::protocol
