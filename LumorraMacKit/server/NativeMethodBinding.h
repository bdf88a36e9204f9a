#pragma once

#include "LumorraMacKit/server/NativeMethodTable.h"

#include <utility>

namespace lumorra::mackit {

// A table entry that calls `method` with the group's state first; the state is copied into each call's
// coroutine, so it lives as long as any call.
template <class State>
NativeMethodHandler bindMethod(State state, boost::asio::awaitable<NativeJSON> (*method)(State, NativeJSON, NativeEvents)) {
    return [state = std::move(state), method](NativeJSON params, NativeEvents events) {
        return method(state, std::move(params), std::move(events));
    };
}

}  // namespace lumorra::mackit
