#pragma once

#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "tasks/link/RemoteFileTaskLink.h"

#include <cstdint>
#include <memory>

namespace lumorra::protocol {

// What no public path of the engine can show, and why.
class RemoteFileTaskEngineTestAccess {
public:
    // Queues a frame as though it had come in on the link of `epoch`. A frame that crosses a link change
    // does so on the transport's thread, between its arrival and its turn in the inbox; a test that runs
    // every context from one thread cannot hold a frame there across an attach.
    static void receiveUnder(const std::shared_ptr<RemoteFileTaskEngine>& engine, RemoteFileTaskEngine::Frame frame,
                             std::uint64_t epoch) {
        engine->link_->inbox_->send({std::move(frame), epoch});
    }
};

}  // namespace lumorra::protocol
