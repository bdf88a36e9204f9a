/*
 * Checks the journal's JSON form and the rules a journal must meet before a manager accepts it.
 * The JSON tests work on one value in memory: toJson and fromJson must be inverses, and a missing
 * key or a malformed value must end in JsonReadError. The acceptance tests go through the disk
 * instead: one manager begins a journal, a second seals an altered copy in its place, and a third
 * reads it back. That keeps two kinds of refusal apart, text that does not have the journal's
 * shape and a well-formed journal whose content breaks a rule.
 */
#include "bridgeservice/adoption/AdoptionJournalFixture.h"

#include "LumorraMacKit/bridgeservice/adoption/AdoptionJournal.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/Base64.h"

#include "support/ServiceErrorCase.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace lumorra::mackit {
namespace {

using Case = AgentBridgeServiceError::Case;
using testing::AdoptionJournalFixture;
using testing::bytesOf;
using testing::caseThrownBy;
using testing::writeText;

// A journal with something in every field.
AdoptionJournal fullJournal() {
    // Used for the JSON form alone. Nothing here has to pass isAcceptable, so the legacy lists can
    // be plain words instead of official property lists.
    AdoptionJournal journal;
    journal.computer = testing::kThisComputer;
    journal.generation = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    AgentBridgeServiceTransaction transaction;
    transaction.previousConfig = bytesOf("{\"bridgeId\":\"b\"}");
    // The length is given because the bytes start with a NUL, where a plain C string would end.
    // The pair 00 FF is not valid UTF-8 either, so it cannot stand in JSON as it is and travels as
    // base64, here AP8=.
    transaction.previousClaudeIdentity = bytesOf(std::string("\x00\xff", 2));
    transaction.previousCredential = BridgeCredential{"token", "b"};
    transaction.previousEngines = {AgentEngine::codex, AgentEngine::claude};
    transaction.previousEngineLaunchAgent = bytesOf("<plist/>");
    transaction.previousEngineOwner = "ai.lumorra.desktop-bridge.debug.claude";
    transaction.previousManagedServiceOwner = ManagedServiceOwnerSnapshot{"ai.lumorra.desktop-bridge.debug"};
    transaction.legacyWasLoaded = true;
    journal.transactions[AgentEngine::claude] = transaction;
    // Left at its defaults, so its JSON shows which fields are written even when nothing is set:
    // the engine array and the flag.
    journal.transactions[AgentEngine::codex] = {};
    journal.files["/home/u/.lumorra/cc-bridge.json"] = {false, {bytesOf("old"), bytesOf("new")}};
    // Nothing was there at the begin and nothing has been written since. The entry above is the
    // opposite case: its file existed, the first value is the original content and the second a
    // later write.
    journal.files["/home/u/.lumorra/desktop-managed-engines.json"] = {true, {}};
    journal.legacy[AgentEngine::claude] = bytesOf("claude list");
    journal.legacy[AgentEngine::codex] = bytesOf("codex list");
    journal.legacyWasDisabled = {AgentEngine::codex};
    // Two tokens for one bridge. The list keeps its order, so index 1 in the JSON is token2.
    journal.credentials[AgentEngine::claude] = {{"token", "b"}, {"token2", "b"}};
    journal.committing = {AgentEngine::claude};
    journal.started = {AgentEngine::claude, AgentEngine::codex};
    journal.jobs["ai.lumorra.desktop-bridge"] = {
        {"ai.lumorra.desktop-bridge", "/home/u/Library/LaunchAgents/ai.lumorra.desktop-bridge.plist", "/opt/node",
         {"/opt/node", "main.js", "coordinator"}, {{"PATH", "/usr/bin"}}, 41}};
    return journal;
}

TEST(AdoptionJournalJson, EveryFieldTravelsWithBytesAsBase64AndSetsAsArrays) {
    const AdoptionJournal journal = fullJournal();
    const nlohmann::json json = journal.toJson();
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["files"]["/home/u/.lumorra/cc-bridge.json"],
              (nlohmann::json{{"absent", false}, {"values", {core::base64Encode(bytesOf("old")), "bmV3"}}}));
    EXPECT_EQ(json["files"]["/home/u/.lumorra/desktop-managed-engines.json"],
              (nlohmann::json{{"absent", true}, {"values", nlohmann::json::array()}}));
    EXPECT_EQ(json["legacy"]["codex"], core::base64Encode(bytesOf("codex list")));
    EXPECT_EQ(json["legacyWasDisabled"], nlohmann::json::array({"codex"}));
    // An empty set is still written out, because the reader insists on the key.
    EXPECT_EQ(json["rollingBack"], nlohmann::json::array());
    EXPECT_EQ(json["credentials"]["claude"][1], (nlohmann::json{{"token", "token2"}, {"bridgeId", "b"}}));
    EXPECT_EQ(json["jobs"]["ai.lumorra.desktop-bridge"][0]["processID"], 41);
    const nlohmann::json& transaction = json["transactions"]["claude"];
    EXPECT_EQ(transaction["previousClaudeIdentity"], "AP8=");
    EXPECT_EQ(transaction["previousManagedServiceOwner"], (nlohmann::json{{"label", "ai.lumorra.desktop-bridge.debug"}}));
    // An absent field of a transaction is left out, not null.
    EXPECT_EQ(json["transactions"]["codex"], (nlohmann::json{{"previousEngines", nlohmann::json::array()},
                                                              {"legacyWasLoaded", false}}));

    // Written in the one byte form and read back equal.
    const std::string text = core::writeCanonicalJson(json);
    // Goes through the written text instead of handing over the JSON value, so the bytes, the
    // optional fields and the sets must also survive the writer and a parser.
    EXPECT_EQ(AdoptionJournal::fromJson(nlohmann::json::parse(text)), journal);
    // fromJson checks the shape, not the meaning: a default journal has no transactions, which
    // isAcceptable refuses, yet it reads back equal.
    EXPECT_EQ(AdoptionJournal::fromJson(AdoptionJournal{}.toJson()), AdoptionJournal{});
}

TEST(AdoptionJournalJson, EveryKeyIsRequiredAndEveryValueChecked) {
    const nlohmann::json json = fullJournal().toJson();
    // Takes away one top-level key at a time. Empty values count too: without rollingBack, an
    // empty array here, the read fails instead of assuming an empty set.
    for (const auto& [key, value] : json.items()) {
        SCOPED_TRACE(key);
        nlohmann::json without = json;
        without.erase(key);
        EXPECT_THROW(AdoptionJournal::fromJson(without), core::JsonReadError);
    }
    // Each entry spoils one place and leaves the rest valid, so a throw can be put down to that
    // place. The bogus engine, for example, gets a copy of codex's good transaction, which leaves
    // just its name to object to. The value "b" has the right type but is no complete base64
    // group.
    const std::vector<std::function<void(nlohmann::json&)>> damages = {
        [](nlohmann::json& j) { j["version"] = "1"; },
        [](nlohmann::json& j) { j["version"] = 1.5; },
        [](nlohmann::json& j) { j["transactions"]["bogus"] = j["transactions"]["codex"]; },
        [](nlohmann::json& j) { j["transactions"]["codex"].erase("legacyWasLoaded"); },
        [](nlohmann::json& j) { j["transactions"]["codex"]["previousEngines"] = {"bogus"}; },
        [](nlohmann::json& j) { j["transactions"]["claude"]["previousConfig"] = "not base64!"; },
        [](nlohmann::json& j) { j["files"]["/x"] = {{"absent", true}}; },
        [](nlohmann::json& j) { j["files"]["/x"] = {{"values", nlohmann::json::array()}}; },
        [](nlohmann::json& j) { j["files"]["/home/u/.lumorra/cc-bridge.json"]["values"][0] = "b"; },
        [](nlohmann::json& j) { j["legacy"]["claude"] = 3; },
        [](nlohmann::json& j) { j["legacyWasDisabled"] = "codex"; },
        [](nlohmann::json& j) { j["committing"] = {"bogus"}; },
        [](nlohmann::json& j) { j["credentials"]["claude"][0].erase("bridgeId"); },
        [](nlohmann::json& j) { j["credentials"]["nobody"] = nlohmann::json::array(); },
        [](nlohmann::json& j) { j["jobs"]["ai.lumorra.desktop-bridge"][0].erase("program"); },
        [](nlohmann::json& j) { j["jobs"]["ai.lumorra.desktop-bridge"] = nlohmann::json::object(); },
    };
    for (std::size_t i = 0; i < damages.size(); ++i) {
        // A fresh copy each time; otherwise the damages would pile up and a later one would throw
        // because of an earlier one.
        nlohmann::json damaged = json;
        damages[i](damaged);
        EXPECT_THROW(AdoptionJournal::fromJson(damaged), core::JsonReadError) << i;
    }
    // A set written with a repeat reads as the set.
    nlohmann::json repeated = json;
    repeated["started"] = {"claude", "claude", "codex"};
    EXPECT_EQ(AdoptionJournal::fromJson(repeated), fullJournal());
}

// Journals sealed where a real one would be and read back by another manager.
class AdoptionJournalAcceptance : public AdoptionJournalFixture {
protected:
    // Claude's journal as a begin leaves it.
    AdoptionJournal begun() {
        // The journal is returned by value because the manager, and the state that holds the
        // journal, are gone once this returns.
        const auto subject = manager();
        begin(*subject, AgentEngine::claude);
        return *subject->state().adoptionJournal;
    }
    // `journal` sealed in place of the file on disk, then read back.
    void readBack(const AdoptionJournal& journal, std::optional<Case> expected) {
        // Persisting does not apply the acceptance rules, so a journal that breaks them can still
        // be sealed here and the refusal comes from the reading side.
        const auto writer = manager();
        writer->state().adoptionJournal = journal;
        // A persist goes ahead when the file still holds the bytes the manager remembers. This
        // writer did not create the file, so it is handed the current bytes first; without them
        // the two would not match.
        writer->state().adoptionJournalBytes = testing::contentOf(sealed());
        writer->persistAdoptionJournal();
        std::optional<AgentBridgeServiceManager::SealedAdoptionJournal> read;
        EXPECT_EQ(caseThrownBy([&] { read = manager()->readAdoptionJournal(); }), expected);
        if (!expected) {
            ASSERT_TRUE(read);
            EXPECT_EQ(read->journal, journal);
        }
    }
};

TEST_F(AdoptionJournalAcceptance, OnlyAJournalOfThisComputerWithItsInvariantsAndOfficialListsIsAccepted) {
    const AdoptionJournal accepted = begun();
    readBack(accepted, std::nullopt);
    // Two engines, one started and committing, are fine too.
    writeText(layout.legacyLaunchAgent(AgentEngine::codex), officialCodexList());
    // Started and committing hold codex alone while claude has not started, so the engines of one
    // journal need not be at the same step. The owners named are codex's own debug label and the
    // debug coordinator.
    AdoptionJournal both = accepted;
    both.transactions[AgentEngine::codex].previousEngines = {AgentEngine::claude, AgentEngine::cursor};
    both.transactions[AgentEngine::codex].previousEngineOwner = "ai.lumorra.desktop-bridge.debug.codex";
    both.transactions[AgentEngine::codex].previousManagedServiceOwner = ManagedServiceOwnerSnapshot{"ai.lumorra.desktop-bridge.debug"};
    both.legacy[AgentEngine::codex] = bytesOf(officialCodexList());
    both.started = {AgentEngine::codex};
    both.committing = {AgentEngine::codex};
    readBack(both, std::nullopt);

    struct Refused {
        const char* name;
        std::function<void(AdoptionJournal&)> change;
    };
    // Each change breaks one rule and keeps a second from breaking along with it. Clearing the
    // transactions also clears the legacy lists, since the two must have the same keys, and kimi
    // gets a legacy list for the same reason. The engine that both commits and rolls back is
    // marked started too, so the clash itself is what is left to refuse.
    const std::vector<Refused> refused = {
        {"no transactions", [](AdoptionJournal& j) { j.transactions.clear(); j.legacy.clear(); }},
        {"an engine outside the supervisor",
         [](AdoptionJournal& j) {
             j.transactions[AgentEngine::kimi] = {};
             j.legacy[AgentEngine::kimi] = j.legacy[AgentEngine::claude];
         }},
        {"legacy keys other than the transactions'", [](AdoptionJournal& j) { j.legacy[AgentEngine::codex] = {}; }},
        {"legacy missing", [](AdoptionJournal& j) { j.legacy.clear(); }},
        {"committing and rolling back",
         [](AdoptionJournal& j) {
             j.started = {AgentEngine::claude};
             j.committing = {AgentEngine::claude};
             j.rollingBack = {AgentEngine::claude};
         }},
        {"decided but not started", [](AdoptionJournal& j) { j.rollingBack = {AgentEngine::claude}; }},
        {"started without a transaction", [](AdoptionJournal& j) { j.started = {AgentEngine::claude, AgentEngine::codex}; }},
        {"another engine owner",
         [](AdoptionJournal& j) { j.transactions[AgentEngine::claude].previousEngineOwner = "ai.lumorra.desktop-bridge.claude"; }},
        {"another coordinator owner",
         [](AdoptionJournal& j) {
             j.transactions[AgentEngine::claude].previousManagedServiceOwner = ManagedServiceOwnerSnapshot{"ai.lumorra.desktop-bridge"};
         }},
        {"an unsupervised previous engine",
         [](AdoptionJournal& j) { j.transactions[AgentEngine::claude].previousEngines = {AgentEngine::grok}; }},
        {"a legacy list that is not official",
         [](AdoptionJournal& j) {
             j.legacy[AgentEngine::claude] = bytesOf(testing::plistOf("ai.lumorra.cc-bridge", {"/bin/sh", "/tmp/hub"}));
         }},
        {"another version", [](AdoptionJournal& j) { j.version = 2; }},
        {"another computer", [](AdoptionJournal& j) { j.computer = testing::kOtherComputer; }},
        {"a generation that is no UUID", [](AdoptionJournal& j) { j.generation = "generation"; }},
    };
    for (const Refused& entry : refused) {
        SCOPED_TRACE(entry.name);
        AdoptionJournal changed = accepted;
        entry.change(changed);
        // Asked directly first, then through the disk, where the same refusal surfaces as
        // invalidLocalConfig.
        EXPECT_FALSE(changed.isAcceptable(testing::kThisComputer, home.path()));
        readBack(changed, Case::invalidLocalConfig);
    }
    // An empty computer is refused even where this computer's id is empty too.
    AdoptionJournal empty = accepted;
    empty.computer.clear();
    // Comparing the two ids alone would accept this pair, as both are empty, so emptiness has to
    // be ruled out separately.
    EXPECT_FALSE(empty.isAcceptable(std::string(), home.path()));
    EXPECT_FALSE(accepted.isAcceptable(std::nullopt, home.path()));
    // The generation's case does not matter to the check.
    AdoptionJournal lower = accepted;
    lower.generation = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    EXPECT_TRUE(lower.isAcceptable(testing::kThisComputer, home.path()));
}

}  // namespace
}  // namespace lumorra::mackit
