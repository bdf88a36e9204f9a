/*
 * Feeds small property lists to DesktopJobPlist::parse and checks which parts come back. Each case
 * wraps a body in a plist envelope with xml(), turns it into bytes and compares the whole parsed
 * struct. The cases separate two outcomes: members of the wrong kind leave their field empty,
 * while bytes that cannot be read as a property list, or a variable name with a NUL in it, throw
 * core::Error.
 */
#include "jobs/DesktopJobPlist.h"
#include "support/NulKeyPropertyList.h"

#include "LumorraCore/errors/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::string_literals;
using Words = std::vector<std::string>;
using Texts = std::map<std::string, std::string>;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The body goes in unescaped, so a case has to supply well-formed XML itself.
std::string xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

TEST(DesktopJobPlistTest, ReadsTheLabelTheArgumentsAndTheEnvironmentOnlyAsTexts) {
    // In the second case all three members are present but of the wrong kind, and the result
    // equals a default struct: one integer among the words drops the whole list, not just that
    // word.
    const struct {
        std::string body;
        DesktopJobPlist expected;
    } cases[] = {
        {"<dict><key>Label</key><string>job</string><key>ProgramArguments</key><array><string>/bin/a</string>"
         "<string>b</string></array><key>EnvironmentVariables</key><dict><key>A</key><string>1</string></dict></dict>",
         {"job", Words{"/bin/a", "b"}, Texts{{"A", "1"}}}},
        // One word or value that is no text, or no words at all, and the list or the dictionary says nothing.
        {"<dict><key>Label</key><integer>1</integer><key>ProgramArguments</key><array><string>a</string>"
         "<integer>1</integer></array><key>EnvironmentVariables</key><dict><key>A</key><true/></dict></dict>",
         {}},
        {"<dict><key>ProgramArguments</key><array/><key>EnvironmentVariables</key><array/></dict>", {}},
        // A list that is no dictionary says nothing of itself.
        {"<array><string>job</string></array>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopJobPlist::parse(bytes(xml(c.body)), "/jobs/job.plist"), c.expected) << c.body;
}

TEST(DesktopJobPlistTest, BytesThatAreNoPropertyListFailWithTheReadersError) {
    for (const std::string& text : {""s, "{\"Label\":\"job\"}"s}) {
        try {
            DesktopJobPlist::parse(bytes(text), "/jobs/job.plist");
            // Reached only when parse returns normally. An exception of another type is not caught
            // here and fails the test through GoogleTest.
            ADD_FAILURE() << text;
        } catch (const core::Error& error) {
            EXPECT_EQ(error.code(), "desktop_job_plist_invalid");
        }
    }
}

TEST(DesktopJobPlistTest, AVariableNameHoldingANulRefusesTheList) {
    const std::string list = mackit::testing::binaryListWithANulInAKey();
    try {
        DesktopJobPlist::parse(bytes(list), "/jobs/job.plist");
        ADD_FAILURE() << "read";
    } catch (const core::Error& error) {
        // The code is the same as for unreadable bytes, so callers cannot tell the two refusals
        // apart by code.
        EXPECT_EQ(error.code(), "desktop_job_plist_invalid");
    }
}

}  // namespace
}  // namespace lumorra::mackit
