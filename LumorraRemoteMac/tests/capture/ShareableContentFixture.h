#pragma once

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/capture/ScriptedScreenCapture.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraRemoteMac/capture/HostShareableContentQuery.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::host::testsupport {

class RecordingDiagLog final : public HostDiagLog {
public:
    void log(std::string_view message) override {
        const std::scoped_lock hold(lock_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        const std::scoped_lock hold(lock_);
        return lines_;
    }
    void clear() {
        const std::scoped_lock hold(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// A query of its own over scripted capture and window server, a manual clock and a recording log;
// everything runs on the test thread when the clock runs the contexts.
class ShareableContentFixture : public ::testing::Test {
protected:
    using Content = std::shared_ptr<const platform::ShareableContent>;

    static platform::ShareableContent contentWithDisplay(std::uint32_t id) {
        platform::ShareableContent content;
        content.displays.push_back({.displayID = id, .width = 100, .height = 50, .frame = {0, 0, 100, 50}});
        return content;
    }

    // Started, not yet run.
    lumorra::testing::TestTask<Content> startFetch(bool forceRefresh) {
        return lumorra::testing::TestTask<Content>(runtime.main(), query->fetch(forceRefresh));
    }
    lumorra::testing::TestTask<Content> fetch(bool forceRefresh) {
        auto task = startFetch(forceRefresh);
        clock.runUntilIdle();
        return task;
    }
    void invalidate() {
        lumorra::testing::TestTask<void> task(runtime.main(), query->cache().invalidate());
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded());
    }
    void release() {
        capture->release();
        clock.runUntilIdle();
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    std::shared_ptr<lumorra::testing::ScriptedScreenCapture> capture =
        std::make_shared<lumorra::testing::ScriptedScreenCapture>(runtime.workers());
    std::shared_ptr<lumorra::testing::ScriptedWindowServer> windowServer =
        std::make_shared<lumorra::testing::ScriptedWindowServer>();
    std::shared_ptr<RecordingDiagLog> log = std::make_shared<RecordingDiagLog>();
    std::unique_ptr<HostShareableContentQuery> query = std::make_unique<HostShareableContentQuery>(
        HostShareableContentQuery::Context{capture, windowServer, &clock, log, runtime.workers(), runtime.blocking()});
};

}  // namespace lumorra::host::testsupport
