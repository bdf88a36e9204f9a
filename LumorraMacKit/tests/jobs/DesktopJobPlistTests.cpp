#include "jobs/DesktopJobPlist.h"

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

std::string xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

TEST(DesktopJobPlistTest, ReadsTheLabelTheArgumentsAndTheEnvironmentOnlyAsTexts) {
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
            ADD_FAILURE() << text;
        } catch (const core::Error& error) {
            EXPECT_EQ(error.code(), "desktop_job_plist_invalid");
        }
    }
}

TEST(DesktopJobPlistTest, AVariableNameHoldingANulRefusesTheList) {
    // {Label, ProgramArguments: ["/bin/true"], EnvironmentVariables: {"é", NUL, "B": "v", "C": "d"}} as a binary
    // list, the name in UTF-16: the library's own read of that key would end the process, and cut at the NUL the
    // name would pass for another one.
    const std::string list =
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x09\x0a\x5f\x10\x14\x45\x6e\x76\x69\x72\x6f\x6e\x6d"
        "\x65\x6e\x74\x56\x61\x72\x69\x61\x62\x6c\x65\x73\x55\x4c\x61\x62\x65\x6c\x5f\x10\x10\x50\x72\x6f\x67\x72"
        "\x61\x6d\x41\x72\x67\x75\x6d\x65\x6e\x74\x73\xd2\x05\x06\x07\x08\x51\x43\x63\x00\xe9\x00\x00\x00\x42\x51"
        "\x64\x51\x76\x5f\x10\x16\x61\x69\x2e\x6c\x75\x6d\x6f\x72\x72\x61\x2e\x67\x72\x6f\x6b\x2d\x62\x72\x69\x64"
        "\x67\x65\xa1\x0b\x59\x2f\x62\x69\x6e\x2f\x74\x72\x75\x65\x08\x0f\x26\x2c\x3f\x44\x46\x4d\x4f\x51\x6a\x6c"
        "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x76"s;
    try {
        DesktopJobPlist::parse(bytes(list), "/jobs/job.plist");
        ADD_FAILURE() << "read";
    } catch (const core::Error& error) {
        EXPECT_EQ(error.code(), "desktop_job_plist_invalid");
    }
}

}  // namespace
}  // namespace lumorra::mackit
