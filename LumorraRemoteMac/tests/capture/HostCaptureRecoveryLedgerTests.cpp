#include "LumorraRemoteMac/capture/HostCaptureRecoveryLedger.h"

#include "LumorraCore/crypto/SeededRandom.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

TEST(HostCaptureRecoveryLedgerTest, OnlyTheUnconfirmedStreamResetsTheLedger) {
    core::SeededRandom random(7);
    const core::Uuid restarted = core::Uuid::random(random), other = core::Uuid::random(random);

    HostCaptureRecoveryLedger ledger{2, restarted};
    ledger.recordStartConfirmed(other);
    EXPECT_EQ(ledger, (HostCaptureRecoveryLedger{2, restarted}));
    ledger.recordStartConfirmed(restarted);
    EXPECT_EQ(ledger, HostCaptureRecoveryLedger{});

    HostCaptureRecoveryLedger noneUnconfirmed{3, std::nullopt};
    noneUnconfirmed.recordStartConfirmed(restarted);
    EXPECT_EQ(noneUnconfirmed.failedAttempts, 3);
}

}  // namespace
}  // namespace lumorra::host
