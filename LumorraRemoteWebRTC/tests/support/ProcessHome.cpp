/*
 * Registers a gtest environment that opens a temporary home before the first test and gives it up
 * after the last.
 */
#include "tests/support/ProcessHome.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumorra::webrtc::testing {

namespace {

class ProcessHomeEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        home_.emplace();
        // Called for its effect alone, and after the home is in place.
        WebRTCIceDiagnosticJournal::defaultURL();
    }
    void TearDown() override { home_.reset(); }

    // value() throws outside the span from SetUp to TearDown.
    const std::filesystem::path& path() const { return home_.value().path(); }

private:
    std::optional<lumorra::testing::TemporaryHome> home_;
};

// Runs during static initialization, ahead of main.
ProcessHomeEnvironment* const environment = [] {
    auto* installed = new ProcessHomeEnvironment;
    ::testing::AddGlobalTestEnvironment(installed);  // gtest owns it from here
    return installed;
}();

}  // namespace

const std::filesystem::path& processHome() { return environment->path(); }

}  // namespace lumorra::webrtc::testing
