#include "bridgeservice/adoption/AdoptionJobPlist.h"

#include "LumorraCore/errors/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::string_literals;

std::vector<std::uint8_t> listOf(const std::string& entries) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
                             "</dict></plist>";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A key holding a NUL is refused as a text holding one is: cut at the NUL, "Label\0x" would read as "Label".
TEST(AdoptionJobPlist, AKeyHoldingANulRefusesTheList) {
    const std::string program = "<key>ProgramArguments</key><array><string>/opt/node</string></array>";
    EXPECT_EQ(adoptionJobPlist(listOf("<key>Label</key><string>ai.lumorra.x</string>" + program), "/jobs/x.plist"),
              (nlohmann::json{{"Label", "ai.lumorra.x"}, {"ProgramArguments", {"/opt/node"}}}));
    for (const std::string& entries : {"<key>Label\0x</key><string>ai.lumorra.x</string>"s + program,
                                       "<key>Label</key><string>ai.lumorra\0x</string>"s + program}) {
        try {
            adoptionJobPlist(listOf(entries), "/jobs/x.plist");
            ADD_FAILURE() << "read";
        } catch (const core::Error& error) {
            EXPECT_EQ(error.code(), "bridge_job_plist_invalid");
        }
    }
}

}  // namespace
}  // namespace lumorra::mackit
