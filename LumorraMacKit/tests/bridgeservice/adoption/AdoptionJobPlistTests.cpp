#include "bridgeservice/adoption/AdoptionJobPlist.h"
#include "support/NulKeyPropertyList.h"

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
    // A key holding a NUL refuses the list, binary or XML ("Label\0x"), as a text holding one does.
    const std::string list = mackit::testing::binaryListWithANulInAKey();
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
