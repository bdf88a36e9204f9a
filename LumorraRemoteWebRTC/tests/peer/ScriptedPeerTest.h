#pragma once

// A peer over the scripted engine, run by polling one io_context, with the events it reported and its
// trace file.

#include "LumorraRemoteWebRTC/peer/WebRTCPeer.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "tests/peer/ScriptedPeerEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumorra::webrtc::testing {

class ScriptedPeerTest : public ::testing::Test {
protected:
    using Strings = std::vector<std::string>;

    void drain() {
        context.restart();
        context.poll();
    }

    template <class T = void>
    lumorra::testing::TestTask<T> start(core::asio::awaitable<T> op) {
        lumorra::testing::TestTask<T> task(context.get_executor(), std::move(op));
        drain();
        return task;
    }

    // Connects and forgets the calls and events it made.
    void connected(const protocol::RemoteTransportConfiguration& config) {
        auto task = start(peer->connect(config));
        ASSERT_TRUE(task.succeeded()) << lumorra::testing::errorCode(task.error());
        engine->calls.clear();
        engine->sent.clear();
        events.clear();
    }

    Strings kinds() const {
        Strings names;
        for (const auto& event : events) names.push_back(event.kind().rawValue);
        return names;
    }

    std::string traceText() const {
        const auto bytes = lumorra::testing::contentOf(trace.path());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    lumorra::testing::TemporaryHome home;
    core::asio::io_context context;
    lumorra::testing::ManualClock clock;
    const WebRTCDiag trace{lumorra::testing::pathsIn(home)};
    std::shared_ptr<ScriptedPeerEngine> engine = std::make_shared<ScriptedPeerEngine>();
    std::vector<protocol::RemoteTransportEvent> events;
    std::shared_ptr<WebRTCPeer> peer = std::make_shared<WebRTCPeer>(
        context.get_executor(), engine,
        [this](protocol::RemoteTransportEvent event) { events.push_back(std::move(event)); }, trace, clock);
};

}  // namespace lumorra::webrtc::testing
