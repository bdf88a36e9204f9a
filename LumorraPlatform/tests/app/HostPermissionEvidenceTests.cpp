/*
 * Checks the plain rules behind the permission answers: which window counts as evidence, how a
 * check and evidence combine, and when a snapshot is ready. No display is needed, as all inputs
 * are passed in.
 */
#include "LumorraPlatform/app/HostPermissionEvidence.h"
#include "LumorraPlatform/app/HostPermissions.h"

#include <gtest/gtest.h>

using lumorra::platform::HostPermissionEvidence;
using lumorra::platform::HostPermissionSnapshot;

TEST(HostPermissionEvidence, OnlyAForeignTitledWindowCounts) {
    struct Case {
        const char* owner;
        std::optional<std::string_view> title;
        std::int32_t ownerPid;
        bool expected;
    };
    // Every row is judged with 9 as our own pid. Compared with the accepted row "Editor", "x", 5,
    // a missing or empty title, our own pid, or either spelling of the window server's name makes
    // the window not count; an empty owner name does not.
    const Case cases[] = {
        {"Window Server", "x", 5, false},
        {"WindowServer", "x", 5, false},
        {"Editor", "x", 5, true},
        {"", "x", 0, true},
        {"Editor", "x", 9, false},  // our own window
        {"Editor", std::nullopt, 5, false},
        {"Editor", "", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        EXPECT_EQ(HostPermissionEvidence::isForeignTitledWindow(c.owner, c.title, c.ownerPid, 9), c.expected);
    }
}

TEST(HostPermissionEvidence, EitherTheCheckOrTheEvidenceGrants) {
    // Runs through all four combinations; only false with false is refused.
    for (const bool check : {false, true}) {
        for (const bool evidence : {false, true}) {
            EXPECT_EQ(HostPermissionEvidence::screenRecordingGranted(check, evidence), check || evidence);
            EXPECT_EQ(HostPermissionEvidence::accessibilityGranted(check, evidence), check || evidence);
        }
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_FALSE((HostPermissionSnapshot{.screenRecording = true, .accessibility = false}.isReady()));
    EXPECT_FALSE((HostPermissionSnapshot{.screenRecording = false, .accessibility = true}.isReady()));
    EXPECT_FALSE(HostPermissionSnapshot{}.isReady());
    EXPECT_TRUE((HostPermissionSnapshot{.screenRecording = true, .accessibility = true}.isReady()));
}
