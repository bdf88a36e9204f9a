#include "LumorraMacKit/server/NativeServeLifecycle.h"

#include "LumorraMacKit/privacy/NativeLocalPrivacyBackend.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "tests/support/FakeHostLocalPrivacy.h"

#include <gtest/gtest.h>

using namespace lumorra::mackit;

namespace {

using Journal = std::vector<std::string>;

class RecordingBridgeJobs final : public NativeBridgeJobs {
public:
    RecordingBridgeJobs(Journal& journal, bool enabled, bool migrates, bool shutsDown)
        : journal_(journal), enabled_(enabled), migrates_(migrates), shutsDown_(shutsDown) {}
    bool enabled() const override { return enabled_; }
    // The entry is written before the throw, so a failed migration still shows in the journal as
    // attempted.
    void migrate() override {
        journal_.emplace_back("migrate");
        if (!migrates_) throw std::runtime_error("layout");
    }
    void markInputClosed() override { journal_.emplace_back("inputClosed"); }
    bool shutdown() override {
        journal_.emplace_back("bridgeJobs");
        return shutsDown_;
    }

private:
    // Held by reference, so the journal has to be declared before the lifecycle that writes to it
    // and outlive it.
    Journal& journal_;
    bool enabled_, migrates_, shutsDown_;
};

class RecordingLocalPrivacy final : public NativeLocalPrivacyBackend {
public:
    explicit RecordingLocalPrivacy(Journal& journal) : journal_(journal) {}
    lumorra::platform::UserDefaults& defaults() override { return defaults_; }
    HostLocalPrivacyService& privacy() override { return privacy_; }
    void install(NativeLocalPrivacyReporter) override {}
    void shutdown() override { journal_.emplace_back("localPrivacy"); }

private:
    Journal& journal_;
    lumorra::testing::MemoryUserDefaults defaults_;
    lumorra::testing::FakeHostLocalPrivacy privacy_;
};

NativeServeLifecycle recording(Journal& journal, bool enabled, bool migrates, bool shutsDown) {
    return {std::make_shared<RecordingBridgeJobs>(journal, enabled, migrates, shutsDown),
            [&journal] { journal.emplace_back("ring"); }, [&journal] { journal.emplace_back("dictation"); },
            std::make_shared<RecordingLocalPrivacy>(journal)};
}

}  // namespace

TEST(NativeServeLifecycle, ShutsDownInOrderAndFailsOnlyWithTheBridgeJobs) {
    for (const bool shutsDown : {true, false}) {
        SCOPED_TRACE(shutsDown);
        Journal journal;
        EXPECT_EQ(recording(journal, true, true, shutsDown).shutdown(), shutsDown ? 0 : 1);
        // The list is the same for both values of shutsDown: a failure of the bridge jobs changes
        // the status to 1 but does not keep the later parts from being shut down.
        EXPECT_EQ(journal, (Journal{"bridgeJobs", "ring", "dictation", "localPrivacy"}));
    }
}

TEST(NativeServeLifecycle, MarksTheEndOfInputOnlyForEnabledBridgeJobs) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        Journal journal;
        recording(journal, enabled, true, true).endOfInput();
        EXPECT_EQ(journal, enabled ? Journal{"inputClosed"} : Journal{});
    }
}

TEST(NativeServeLifecycle, AFailedMigrationIsReportedAndNothingElse) {
    Journal journal;
    // Enabled is false here and the migration is still expected in the journal, so start does not
    // depend on that flag as endOfInput does.
    EXPECT_TRUE(recording(journal, false, true, true).start());
    EXPECT_FALSE(recording(journal, false, false, true).start());
    EXPECT_EQ(journal, (Journal{"migrate", "migrate"}));
}

TEST(NativeServeLifecycle, PartsNotThereAreSkipped) {
    // Default constructed, with no part set: start counts as successful and shutdown gives 0.
    const NativeServeLifecycle empty;
    EXPECT_TRUE(empty.start());
    empty.endOfInput();
    EXPECT_EQ(empty.shutdown(), 0);
}
