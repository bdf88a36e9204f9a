#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraCore/text/Base64.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include "support/BridgeTokens.h"
#include "support/QuietManagerOptions.h"
#include "support/ServiceErrorCase.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using Update = AgentBridgeServiceManager::ManagedIdentityUpdate;
using testing::bridgeToken;
using testing::caseThrownBy;
using testing::textOf;
using testing::writeText;

const std::string kTarget = "computer-new";
const std::string kPrevious = "computer-old";

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

class IdentityUpdates : public ::testing::Test {
protected:
    std::unique_ptr<AgentBridgeServiceManager> manager(core::FileSystem* fileSystem = nullptr) {
        return std::make_unique<AgentBridgeServiceManager>(testing::quietManagerOptions(layout, credentials, fileSystem));
    }
    void store(AgentEngine engine, const std::string& token) {
        credentials->write({token, "stored-bridge"}, credentialEngine(engine));
    }

    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceLayout layout{home.path(), home.path() / "Library/Application Support", home.path() / "Runtime"};
    lumorra::testing::MemoryKeychain keychain;
    bool legacyLoaded = false;
    std::shared_ptr<BridgeCredentialSecrets> credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [this](const BridgeCredentialEngine&) { return legacyLoaded; }, [] { return std::optional<std::string>(); });
};

TEST_F(IdentityUpdates, ATargetThatIsBlankOrHasBlanksAroundItIsRefusedBeforeAnyRead) {
    writeText(layout.config(AgentEngine::codex), R"({"accountDeviceId":""})");
    for (const std::string target : {"", "   ", "computer-x\n", " computer-x", "computer-x\t"}) {
        lumorra::testing::FaultInjectingFileSystem counting;
        EXPECT_EQ(caseThrownBy([&] {
                      manager(&counting)->managedAccountDeviceIdUpdates({AgentEngine::codex}, target, "user-1", std::nullopt);
                  }),
                  Case::invalidLocalConfig)
            << "[" << target << "]";
        EXPECT_TRUE(counting.calls().empty()) << "[" << target << "]";
    }
}

// One codex configuration and what its move onto the target needs.
struct PlanRow {
    const char* name;
    enum Outcome { refused, updated, unchanged } outcome;
    // The configuration file's text; none: no file.
    std::optional<std::string> config;
    // The stored credential's token; none: no credential.
    std::optional<std::string> stored = std::nullopt;
    std::optional<std::string> account = "user-1";
    std::optional<std::string> previous = std::nullopt;
    bool legacyLoaded = false;
};

TEST_F(IdentityUpdates, AnotherIdMovesOnlyWithTheEnginesTokenOfThisAccountAndABlankOneAlways) {
    const std::string bound = bridgeToken({{"uid", "USER-1"}, {"targetDeviceId", kTarget}, {"jti", "1"}});
    const std::string accountOnly = bridgeToken({{"uid", "user-1"}});
    const std::string withEngine = bridgeToken({{"uid", "user-1"}, {"engine", "codex"}});
    const auto configWith = [](const nlohmann::json& id) {
        return nlohmann::json{{"accountDeviceId", id}, {"bridgeId", "b"}, {"url", "wss://relay"}}.dump();
    };
    const PlanRow rows[] = {
        {"no file", PlanRow::refused, std::nullopt, bound},
        {"not JSON", PlanRow::refused, "not json", bound},
        {"not an object", PlanRow::refused, "[]", bound},
        {"a number", PlanRow::refused, configWith(7), bound},
        {"null", PlanRow::refused, configWith(nullptr), bound},
        {"blanks around it", PlanRow::refused, configWith(" " + kPrevious), bound},
        {"blanks around the target", PlanRow::refused, configWith(kTarget + "\n"), bound},
        {"missing", PlanRow::updated, R"({"bridgeId":"b"})"},
        {"empty", PlanRow::updated, configWith("")},
        {"only blanks", PlanRow::updated, configWith(" \n ")},
        {"the target", PlanRow::unchanged, configWith(kTarget)},
        {"bound to the target, account in upper case", PlanRow::updated, configWith(kPrevious), bound},
        {"no credential", PlanRow::refused, configWith(kPrevious)},
        {"no account given", PlanRow::refused, configWith(kPrevious), bound, std::nullopt},
        {"another account", PlanRow::refused, configWith(kPrevious), bound, "user-2"},
        {"bound to another device", PlanRow::refused, configWith(kPrevious),
         bridgeToken({{"uid", "user-1"}, {"targetDeviceId", "computer-3"}})},
        {"no uid", PlanRow::refused, configWith(kPrevious), bridgeToken({{"targetDeviceId", kTarget}})},
        {"four parts", PlanRow::refused, configWith(kPrevious), bridgeToken({{"uid", "user-1"}, {"targetDeviceId", kTarget}}) + ".x"},
        {"another type word", PlanRow::refused, configWith(kPrevious),
         bridgeToken({{"uid", "user-1"}, {"targetDeviceId", kTarget}}, "xyz")},
        {"payload no object", PlanRow::refused, configWith(kPrevious), "lpt." + core::base64UrlEncode(bytesOf("[1]")) + ".s"},
        {"the previous id, account-only", PlanRow::updated, configWith(kPrevious), accountOnly, "user-1", kPrevious},
        {"the previous id, with engine", PlanRow::refused, configWith(kPrevious), withEngine, "user-1", kPrevious},
        {"the previous id, with jti", PlanRow::refused, configWith(kPrevious), bridgeToken({{"uid", "user-1"}, {"jti", "1"}}),
         "user-1", kPrevious},
        {"the previous id, another account", PlanRow::refused, configWith(kPrevious), accountOnly, "user-2", kPrevious},
        {"account-only without a previous id", PlanRow::refused, configWith(kPrevious), accountOnly},
        {"account-only, another previous id", PlanRow::refused, configWith(kPrevious), accountOnly, "user-1", "computer-3"},
        // While a legacy launcher reads the file its token is the engine's.
        {"the file's token", PlanRow::updated, nlohmann::json{{"accountDeviceId", kPrevious}, {"token", bound}}.dump(),
         accountOnly, "user-1", std::nullopt, true},
        {"the stored token, no launcher", PlanRow::refused,
         nlohmann::json{{"accountDeviceId", kPrevious}, {"token", bound}}.dump(), accountOnly},
    };
    const fs::path file = layout.config(AgentEngine::codex);
    for (const PlanRow& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(home.path() / ".lumorra");
        credentials->restore(std::nullopt, credentialEngine(AgentEngine::codex));
        if (row.config) writeText(file, *row.config);
        if (row.stored) store(AgentEngine::codex, *row.stored);
        legacyLoaded = row.legacyLoaded;
        const auto subject = manager();
        const auto plan = [&] {
            return subject->managedAccountDeviceIdUpdates({AgentEngine::codex}, kTarget, row.account, row.previous);
        };
        switch (row.outcome) {
            case PlanRow::refused: EXPECT_EQ(caseThrownBy(plan), Case::invalidLocalConfig); break;
            case PlanRow::unchanged: EXPECT_EQ(plan(), std::vector<Update>()); break;
            case PlanRow::updated: {
                const std::vector<Update> updates = plan();
                ASSERT_EQ(updates.size(), 1u);
                EXPECT_EQ(updates[0].url, file);
                EXPECT_EQ(updates[0].original, bytesOf(*row.config));
                nlohmann::json expected = nlohmann::json::parse(*row.config);
                expected["accountDeviceId"] = kTarget;
                EXPECT_EQ(nlohmann::json::parse(updates[0].updated), expected);
                EXPECT_EQ(updates[0].updated.back(), '\n');
                break;
            }
        }
        // Planning writes nothing.
        EXPECT_EQ(lumorra::testing::contentOf(file), row.config ? std::optional(bytesOf(*row.config)) : std::nullopt);
    }
}

TEST_F(IdentityUpdates, ThePlanGoesByRawNameKeepsEveryOtherKeyAndRefusesOneBridgeOnTwoEngines) {
    writeText(layout.config(AgentEngine::cursor), R"({"accountDeviceId":"","bridgeId":"b-2","z":{"k":[1,2]}})");
    writeText(layout.config(AgentEngine::claude), R"({"accountDeviceId":"computer-new","bridgeId":""})");
    writeText(layout.config(AgentEngine::codex), R"({"bridgeId":""})");
    const std::set<AgentEngine> engines{AgentEngine::cursor, AgentEngine::codex, AgentEngine::claude};
    const std::vector<Update> updates = manager()->managedAccountDeviceIdUpdates(engines, kTarget, std::nullopt, std::nullopt);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].url, layout.config(AgentEngine::codex));
    EXPECT_EQ(std::string(updates[0].updated.begin(), updates[0].updated.end()),
              "{\n  \"accountDeviceId\": \"computer-new\",\n  \"bridgeId\": \"\"\n}\n");
    EXPECT_EQ(updates[1].url, layout.config(AgentEngine::cursor));
    EXPECT_EQ(std::string(updates[1].updated.begin(), updates[1].updated.end()),
              "{\n  \"accountDeviceId\": \"computer-new\",\n  \"bridgeId\": \"b-2\",\n  \"z\": {\n    \"k\": [\n      1,\n"
              "      2\n    ]\n  }\n}\n");

    // One non-empty bridge id on two engines refuses the whole plan, even when both are already moved.
    for (const AgentEngine engine : {AgentEngine::claude, AgentEngine::codex}) {
        writeText(layout.config(engine), R"({"accountDeviceId":"computer-new","bridgeId":"b-2"})");
        EXPECT_EQ(caseThrownBy([&] { manager()->managedAccountDeviceIdUpdates(engines, kTarget, std::nullopt, std::nullopt); }),
                  Case::invalidLocalConfig);
        writeText(layout.config(engine), R"({"accountDeviceId":"computer-new","bridgeId":"b-1"})");
    }
    writeText(layout.config(AgentEngine::cursor), R"({"accountDeviceId":"computer-new","bridgeId":"b-1"})");
    EXPECT_EQ(caseThrownBy([&] {
                  manager()->managedAccountDeviceIdUpdates({AgentEngine::claude, AgentEngine::cursor}, kTarget, std::nullopt,
                                                           std::nullopt);
              }),
              Case::invalidLocalConfig);
    // A managed engine without a configuration is not skipped.
    fs::remove(layout.config(AgentEngine::cursor));
    EXPECT_EQ(caseThrownBy([&] { manager()->managedAccountDeviceIdUpdates(engines, kTarget, std::nullopt, std::nullopt); }),
              Case::invalidLocalConfig);
    EXPECT_EQ(manager()->managedAccountDeviceIdUpdates({}, kTarget, std::nullopt, std::nullopt), std::vector<Update>());
}

TEST_F(IdentityUpdates, AppliedUpdatesArePrivateAndAFailedOneTakesTheEarlierOnesBack) {
    const fs::path first = home.path() / ".lumorra/first.json";
    const fs::path second = home.path() / "blocked/second.json";
    const fs::path third = home.path() / ".lumorra/third.json";
    writeText(first, "first, before");
    writeText(third, "third, before");
    const std::vector<Update> updates = {{first, bytesOf("first, before"), bytesOf("first, after")},
                                         {second, bytesOf("second, before"), bytesOf("second, after")},
                                         {third, bytesOf("third, before"), bytesOf("third, after")}};

    // The second one's folder cannot be made: a file is in its place.
    writeText(home.path() / "blocked", "a file");
    EXPECT_THROW(manager()->applyManagedAccountDeviceIdUpdates(updates), core::FileError);
    EXPECT_EQ(textOf(first), "first, before");
    EXPECT_EQ(lumorra::testing::modeOf(first), 0600u);
    EXPECT_EQ(textOf(third), "third, before");

    fs::remove(home.path() / "blocked");
    manager()->applyManagedAccountDeviceIdUpdates(updates);
    for (const auto& [file, text] : {std::pair(first, "first, after"), std::pair(second, "second, after"),
                                     std::pair(third, "third, after")}) {
        EXPECT_EQ(textOf(file), text);
        EXPECT_EQ(lumorra::testing::modeOf(file), 0600u);
    }
}

TEST_F(IdentityUpdates, AFailureAnywhereLeavesEveryConfigurationOldOrEveryOneNew) {
    const std::vector<fs::path> files = {home.path() / ".lumorra/first.json", home.path() / ".lumorra/second.json"};
    std::vector<Update> updates;
    for (const fs::path& file : files) {
        updates.push_back({file, bytesOf(file.stem().string() + " before"), bytesOf(file.stem().string() + " after")});
    }
    const auto reset = [&] {
        for (const Update& update : updates) {
            writeText(update.url, std::string(update.original.begin(), update.original.end()));
        }
    };
    const auto contents = [&] {
        std::vector<std::optional<std::vector<std::uint8_t>>> all;
        for (const Update& update : updates) all.push_back(lumorra::testing::contentOf(update.url));
        return all;
    };
    std::vector<std::optional<std::vector<std::uint8_t>>> before, after;
    for (const Update& update : updates) {
        before.emplace_back(update.original);
        after.emplace_back(update.updated);
    }

    reset();
    lumorra::testing::FaultInjectingFileSystem counting;
    manager(&counting)->applyManagedAccountDeviceIdUpdates(updates);
    int failures = 0;
    // Every call failed in turn, the mode change and the flushes after each rename among them.
    for (const lumorra::testing::FaultPoint& point : counting.faultPoints()) {
        if (point.fault != lumorra::testing::Fault::fail) continue;
        SCOPED_TRACE(::testing::Message() << static_cast<int>(point.operation) << "#" << point.occurrence);
        reset();
        lumorra::testing::FaultInjectingFileSystem disk;
        disk.inject(point);
        bool failed = false;
        try {
            manager(&disk)->applyManagedAccountDeviceIdUpdates(updates);
        } catch (const std::exception&) {
            failed = true;
            ++failures;
        }
        EXPECT_EQ(contents(), failed ? before : after);
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace lumorra::mackit
