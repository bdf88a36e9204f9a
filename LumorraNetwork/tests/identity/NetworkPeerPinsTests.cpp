/*
 * Exercises the file that remembers which key id each device of an account was first seen with. A
 * check reads the file and answers first seen, known or changed, saving a pin just for a first
 * sighting; trust overwrites a pin on purpose. The tests look at the file's bytes, modes and
 * neighbours after the calls, since a refused or failed call must leave the stored pins as they
 * were. Read and rename failures are forced through a fault-injecting file system.
 */
#include "LumorraNetwork/identity/NetworkPeerPins.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include <fstream>

namespace lumorra::network {
namespace {

using lumorra::testing::contentOf;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;
using Verdict = NetworkPinVerdict;

class NetworkPeerPinsTest : public ::testing::Test {
protected:
    // Creates the folders first, as no pin has been saved yet to create them. Binary mode keeps
    // the text byte for byte, and the temporary stream is closed at the end of the statement,
    // before a test reads the file.
    void writeFile(std::string_view text) {
        std::filesystem::create_directories(directory);
        std::ofstream(file, std::ios::binary) << text;
    }
    // The error code a call ends with, "" when it succeeds.
    template <class Fn>
    std::string codeOf(Fn fn) {
        try {
            fn();
        } catch (const core::Error& error) {
            return error.code();
        }
        return "";
    }

    // The order of these members matters, as each path is built from the one above and pins takes
    // the finished file path.
    lumorra::testing::TemporaryHome home;
    std::filesystem::path directory = home.path() / ".lumorra" / "network";
    std::filesystem::path file = directory / "peers.json";
    NetworkPeerPins pins{file};
};

TEST_F(NetworkPeerPinsTest, AFirstSightingIsSavedPrivatelyAndAChangedKeyLeavesTheFileAlone) {
    EXPECT_EQ(pins.check("acct", "dev", "nk_one"), Verdict{Verdict::FirstSeen{}});
    EXPECT_EQ(modeOf(home.path() / ".lumorra"), 0700u);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Shows that no temporary file is left beside the saved one.
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"peers.json"});
    const auto saved = contentOf(file);
    ASSERT_TRUE(saved);
    // Compares parsed values, so spacing and member order in the file are free to change.
    EXPECT_EQ(nlohmann::json::parse(*saved), nlohmann::json::parse(R"({"v":1,"pins":{"acct":{"dev":"nk_one"}}})"));

    EXPECT_EQ(pins.check("acct", "dev", "nk_one"), Verdict{Verdict::Known{}});
    EXPECT_EQ(pins.check("acct", "dev", "nk_two"), Verdict{Verdict::Changed{"nk_one"}});
    EXPECT_EQ(contentOf(file), saved);
    // The changed key was reported but not adopted: the old one is still the pinned one.
    EXPECT_EQ(pins.check("acct", "dev", "nk_one"), Verdict{Verdict::Known{}});
    // Comparison is exact.
    EXPECT_EQ(pins.check("acct", "dev", "NK_ONE"), Verdict{Verdict::Changed{"nk_one"}});
}

TEST_F(NetworkPeerPinsTest, TrustReplacesThePinAndAccountsArePinnedApart) {
    pins.check("acct", "dev", "nk_one");
    pins.trust("acct", "dev", "nk_two");
    EXPECT_EQ(pins.check("acct", "dev", "nk_two"), Verdict{Verdict::Known{}});
    EXPECT_EQ(pins.check("acct", "dev", "nk_one"), Verdict{Verdict::Changed{"nk_two"}});

    // The same device name under another account is a first sighting, so a pin is found by account
    // and device together.
    EXPECT_EQ(pins.check("other", "dev", "nk_three"), Verdict{Verdict::FirstSeen{}});
    EXPECT_EQ(pins.check("acct", "dev", "nk_two"), Verdict{Verdict::Known{}});
    // Any value over the same file sees the same pins; empty identifiers are kept as they are.
    EXPECT_EQ(NetworkPeerPins(file).check("", "", ""), Verdict{Verdict::FirstSeen{}});
    EXPECT_EQ(NetworkPeerPins(file).check("other", "dev", "nk_three"), Verdict{Verdict::Known{}});
    pins.trust("acct", "dev", "nk_two");
    // The pin under the empty names survived a trust call for another account.
    EXPECT_EQ(pins.check("", "", ""), Verdict{Verdict::Known{}});
}

TEST_F(NetworkPeerPinsTest, AFileThatIsNoDocumentFailsBothCallsAndIsNotTouched) {
    // In turn: another version, no JSON, no pins, a key id that is a number, pins as an array, and
    // an array at the top.
    for (const char* text : {R"({"v":2,"pins":{}})", "not json", R"({"v":1})", R"({"v":1,"pins":{"a":{"d":1}}})",
                             R"({"v":1,"pins":[]})", "[]"}) {
        writeFile(text);
        EXPECT_EQ(codeOf([&] { pins.check("acct", "dev", "nk"); }), "fileReadCorruptFile") << text;
        EXPECT_EQ(codeOf([&] { pins.trust("acct", "dev", "nk"); }), "fileReadCorruptFile") << text;
        // Starting over with an empty file would turn known devices into first sightings and
        // accept whatever key they show next.
        EXPECT_EQ(contentOf(file), std::vector<std::uint8_t>(text, text + std::strlen(text))) << text;
    }
    // Other members are ignored.
    writeFile(R"({"v":1,"pins":{"acct":{"dev":"nk"}},"note":true})");
    EXPECT_EQ(pins.check("acct", "dev", "nk"), Verdict{Verdict::Known{}});
}

TEST_F(NetworkPeerPinsTest, AFileThatCannotBeReadIsNeverReplaced) {
    const std::string text = R"({"v":1,"pins":{"acct":{"dev":"nk"}}})";
    writeFile(text);
    for (int call = 0; call < 2; ++call) {
        // Made anew on each pass so that the injected failure and the rename count start afresh.
        lumorra::testing::FaultInjectingFileSystem denied;
        denied.inject({core::FileOperation::open, 1, lumorra::testing::Fault::fail}, EACCES);
        const NetworkPeerPins unreadable(file, denied);
        EXPECT_EQ(codeOf([&] {
                      // "new" has no pin in the file, so a check that took the unreadable file for
                      // an empty one would go on to save.
                      if (call == 0) unreadable.check("acct", "new", "nk");
                      else unreadable.trust("acct", "new", "nk");
                  }),
                  "fileReadCorruptFile");
        // New content goes live by a rename, so a count of zero means that no replacement was
        // attempted.
        EXPECT_EQ(denied.count(core::FileOperation::rename), 0);
    }
    EXPECT_EQ(contentOf(file), std::vector<std::uint8_t>(text.begin(), text.end()));

    // A folder in the file's place fails the same way.
    std::filesystem::remove(file);
    // A folder can exist at the path and still not be read as a file, so existence alone must not
    // decide the outcome.
    std::filesystem::create_directory(file);
    EXPECT_EQ(codeOf([&] { pins.check("acct", "dev", "nk"); }), "fileReadCorruptFile");
    EXPECT_EQ(codeOf([&] { pins.trust("acct", "dev", "nk"); }), "fileReadCorruptFile");
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(NetworkPeerPinsTest, AFailedRenameRemovesTheTemporaryAndKeepsTheOldFile) {
    pins.check("acct", "dev", "nk_one");
    const auto before = contentOf(file);

    lumorra::testing::FaultInjectingFileSystem faulty;
    faulty.inject({core::FileOperation::rename, 1, lumorra::testing::Fault::fail});
    const NetworkPeerPins failing(file, faulty);
    // The new content is written to a temporary beside the file and the rename that would put it
    // in place fails, so trust reports a write error and "nk_one" stays pinned.
    EXPECT_EQ(codeOf([&] { failing.trust("acct", "dev", "nk_two"); }), "fileWriteUnknown");
    // A check of a known key saves nothing and ends without error. codeOf does not show the
    // verdict, so the comparison below is what proves the file unchanged.
    EXPECT_EQ(codeOf([&] { NetworkPeerPins(file, faulty).check("acct", "dev", "nk_one"); }), "");
    EXPECT_EQ(contentOf(file), before);
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"peers.json"});

    // A failed first sighting leaves nothing remembered.
    lumorra::testing::FaultInjectingFileSystem again;
    again.inject({core::FileOperation::rename, 1, lumorra::testing::Fault::fail});
    // "fresh" is not pinned yet, so this check has to save and meets the failing rename. It throws
    // and gives no first-seen verdict, so a caller cannot take the device for pinned.
    EXPECT_EQ(codeOf([&] { NetworkPeerPins(file, again).check("acct", "fresh", "nk"); }), "fileWriteUnknown");
    EXPECT_EQ(contentOf(file), before);
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"peers.json"});
}

}  // namespace
}  // namespace lumorra::network
