#include "LumorraRemoteProtocol/clipboard/RemoteClipboardEchoGuard.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

const std::string d(64, 'd');
const std::string e(64, 'e');
const std::string f(64, 'f');

TEST(RemoteClipboardEchoGuard, SendsOnlyRealChangesAndNoEchoes) {
    RemoteClipboardEchoGuard guard(d);
    EXPECT_FALSE(guard.shouldSendObserved(d));
    EXPECT_TRUE(guard.shouldSendObserved(e));
    EXPECT_FALSE(guard.shouldSendObserved(e));
    guard.noteSynced(f);
    EXPECT_FALSE(guard.shouldSendObserved(f));

    // A synced payload stays an echo after the clipboard moved on and back.
    EXPECT_TRUE(guard.shouldSendObserved(e));
    EXPECT_FALSE(guard.shouldSendObserved(f));

    // Observing nothing forgets the observed digest, not the synced one.
    guard.noteObserved(std::nullopt);
    EXPECT_EQ(guard.observedDigest, std::nullopt);
    EXPECT_EQ(guard.syncedDigest, f);
    EXPECT_FALSE(guard.shouldSendObserved(f));
    guard.noteObserved(std::nullopt);
    EXPECT_TRUE(guard.shouldSendObserved(d));
}

}  // namespace
}  // namespace lumorra::protocol
