/*
 * Fixes the exact texts shown while reconnecting and after giving up. The flag passed last picks
 * one of two languages.
 */
#include "LumorraRemoteProtocol/session/RemoteReconnectCopy.h"

#include <gtest/gtest.h>

using namespace lumorra::protocol;

// The ellipsis is U+2026 (E2 80 A6), not three dots.
TEST(RemoteReconnectCopy, ProgressIsOneTextForEveryAttempt) {
    // The pairs include zero, a negative attempt and an attempt beyond its maximum (12 of 3). The
    // same text for all of them shows that neither number reaches the user.
    const struct {
        std::int64_t attempt, maximum;
    } attempts[] = {{3, 5}, {1, 9}, {0, 0}, {-1, 7}, {12, 3}};
    for (const auto& a : attempts) {
        EXPECT_EQ(RemoteReconnectCopy::progress(a.attempt, a.maximum, false),
                  "Direct connection not established yet. Still trying\xE2\x80\xA6");
        EXPECT_EQ(RemoteReconnectCopy::progress(a.attempt, a.maximum, true),
                  "\xE5\xB0\x9A\xE6\x9C\xAA\xE5\xBB\xBA\xE7\xAB\x8B\xE7\x9B\xB4\xE8\xBF\x9E\xEF\xBC\x8C"
                  "\xE6\xAD\xA3\xE5\x9C\xA8\xE7\xBB\xA7\xE7\xBB\xAD\xE5\xB0\x9D\xE8\xAF\x95\xE2\x80\xA6");
    }
}

TEST(RemoteReconnectCopy, ExhaustedTexts) {
    // Whole sentences are compared, so any change of wording or punctuation must be made here as
    // well.
    EXPECT_EQ(RemoteReconnectCopy::exhausted(false),
              "Could not reach this computer. Open Lumorra on the computer, then retry. Same Wi-Fi is faster.");
    EXPECT_EQ(RemoteReconnectCopy::exhausted(true),
              "连不上这台电脑。请在电脑上打开 Lumorra 后点重试。同一 Wi-Fi 会更快。");
}
