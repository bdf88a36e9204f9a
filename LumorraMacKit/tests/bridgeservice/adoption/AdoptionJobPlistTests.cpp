#include "bridgeservice/adoption/AdoptionJobPlist.h"

#include "LumorraCore/errors/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::string_literals;
using json = nlohmann::json;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(AdoptionJobPlistTest, KeepsTextsBooleansAndNumbersAndNullsWhatItDoesNotCompare) {
    const std::string list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>Label</key><string>job</string><key>ProgramArguments</key><array><string>/bin/a</string></array>"
        "<key>KeepAlive</key><true/><key>ThrottleInterval</key><integer>5</integer><key>Ratio</key><real>0.5</real>"
        "<key>Data</key><data>AAE=</data><key>When</key><date>2020-01-02T03:04:05Z</date></dict></plist>";
    const json expected = {{"Label", "job"}, {"ProgramArguments", {"/bin/a"}}, {"KeepAlive", true},
                           {"ThrottleInterval", 5},  {"Ratio", 0.5},         {"Data", nullptr},
                           {"When", nullptr}};
    EXPECT_EQ(adoptionJobPlist(bytes(list), "/jobs/job.plist"), expected);
    try {
        adoptionJobPlist(bytes("{}"), "/jobs/job.plist");
        ADD_FAILURE() << "JSON read as a property list";
    } catch (const core::Error& error) {
        EXPECT_EQ(error.code(), "bridge_job_plist_invalid");
    }
}

TEST(AdoptionJobPlistTest, AKeyHoldingANulRefusesTheList) {
    // {Label, ProgramArguments: ["/bin/true"], EnvironmentVariables: {"é", NUL, "B": "v", "C": "d"}} as a binary
    // list, the name in UTF-16: the library's own read of that key would end the process, and cut at the NUL
    // the key would pass for another one. So would "Label\0x" in an XML list.
    const std::string list =
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x02\x03\x04\x09\x0a\x5f\x10\x14\x45\x6e\x76\x69\x72\x6f\x6e\x6d"
        "\x65\x6e\x74\x56\x61\x72\x69\x61\x62\x6c\x65\x73\x55\x4c\x61\x62\x65\x6c\x5f\x10\x10\x50\x72\x6f\x67\x72"
        "\x61\x6d\x41\x72\x67\x75\x6d\x65\x6e\x74\x73\xd2\x05\x06\x07\x08\x51\x43\x63\x00\xe9\x00\x00\x00\x42\x51"
        "\x64\x51\x76\x5f\x10\x16\x61\x69\x2e\x6c\x75\x6d\x6f\x72\x72\x61\x2e\x67\x72\x6f\x6b\x2d\x62\x72\x69\x64"
        "\x67\x65\xa1\x0b\x59\x2f\x62\x69\x6e\x2f\x74\x72\x75\x65\x08\x0f\x26\x2c\x3f\x44\x46\x4d\x4f\x51\x6a\x6c"
        "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x76"s;
    const std::string program = "<key>ProgramArguments</key><array><string>/opt/node</string></array>";
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>";
    EXPECT_EQ(adoptionJobPlist(bytes(xml + "<key>Label</key><string>ai.lumorra.x</string>" + program + "</dict></plist>"),
                               "/jobs/x.plist"),
              (json{{"Label", "ai.lumorra.x"}, {"ProgramArguments", {"/opt/node"}}}));
    for (const std::string& refused :
         {list, xml + "<key>Label\0x</key><string>ai.lumorra.x</string>"s + program + "</dict></plist>",
          xml + "<key>Label</key><string>ai.lumorra\0x</string>"s + program + "</dict></plist>"}) {
        try {
            adoptionJobPlist(bytes(refused), "/jobs/job.plist");
            ADD_FAILURE() << "read";
        } catch (const core::Error& error) {
            EXPECT_EQ(error.code(), "bridge_job_plist_invalid");
        }
    }
}

}  // namespace
}  // namespace lumorra::mackit
