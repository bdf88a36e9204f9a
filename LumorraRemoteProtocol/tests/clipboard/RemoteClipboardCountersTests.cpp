/*
 * Checks the one-line summary of the transfer counters, with zeros and with set values.
 */
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardCounters.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

TEST(RemoteClipboardCounters, SummaryLine) {
    EXPECT_EQ(RemoteClipboardCounters{}.diagnosticSummary(),
              "sent=0 sentBytes=0 received=0 receivedBytes=0 rejected=0 skipped=0 failed=0");
    // Filled in member order, which is also the order printed; a new member in between would shift
    // these values.
    const RemoteClipboardCounters counters{1, 4'194'304, 2, 30, 3, 4, 5};
    EXPECT_EQ(counters.diagnosticSummary(),
              "sent=1 sentBytes=4194304 received=2 receivedBytes=30 rejected=3 skipped=4 failed=5");
}

}  // namespace
}  // namespace lumorra::protocol
