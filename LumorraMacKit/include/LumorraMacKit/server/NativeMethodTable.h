#pragma once

#include "LumorraMacKit/server/NativeEvents.h"
#include "LumorraMacKit/server/NativeJSON.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <span>
#include <string>

namespace lumorra::mackit {

// A method: runs as a coroutine on the main context and returns its result or throws. It takes its
// arguments by value because a coroutine outlives the call that started it.
using NativeMethodHandler = std::function<boost::asio::awaitable<NativeJSON>(NativeJSON params, NativeEvents events)>;

// Method name to method; each method group's `handlers(...)` builds one.
using NativeMethodTable = std::map<std::string, NativeMethodHandler, std::less<>>;

// Merges the groups in order: a name offered twice keeps the handler of the earlier group.
NativeMethodTable mergeMethodTables(std::span<const NativeMethodTable> groups);

}  // namespace lumorra::mackit
