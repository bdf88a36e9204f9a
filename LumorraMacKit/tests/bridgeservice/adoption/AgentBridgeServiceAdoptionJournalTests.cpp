/*
 * Takes the manager's adoption journal through its life over a fake launchd domain: begun,
 * extended by a second engine, appended to, validated, finished and read back by a fresh manager.
 * The manager's state holds both the journal and the exact bytes last sealed, and a step is
 * refused once the file on disk differs from those bytes. The order throughout is record first,
 * change second, so a process that stops in between leaves a journal that already knows of the
 * change. Fault-injecting file systems show what a failed flush or a crash does to a persist. The
 * last test covers how a launchd job's dictionary becomes an identity.
 */
#include "bridgeservice/adoption/AdoptionJournalFixture.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"

#include "LumorraCore/crypto/Aead.h"
#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"

#include "support/ServiceErrorCase.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::FaultPoint;
using lumorra::testing::modeOf;
using testing::AdoptionJournalFixture;
using testing::Bytes;
using testing::bytesOf;
using testing::caseThrownBy;
using testing::contentOf;
using testing::writeBytes;
using testing::writeText;

// Gives the kind of a CryptoError, or nothing if the call returns. Other exceptions pass through
// and fail the test, so a service error cannot be mistaken for a failed decryption.
std::optional<core::CryptoError::Kind> cryptoErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const core::CryptoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class AdoptionJournalManager : public AdoptionJournalFixture {};

TEST_F(AdoptionJournalManager, ABegunJournalIsSealedOwnerOnlyAndReadsBackEqualInAFreshManager) {
    // Once over the keychain, once over the development folder the default secret uses.
    for (const bool keychainSecret : {true, false}) {
        SCOPED_TRACE(keychainSecret);
        // The second round must start without the first round's sealed file and lock file, or its
        // begin would meet a journal sealed under the other secret.
        fs::remove_all(layout.root());
        const fs::path configFile = layout.config(AgentEngine::claude);
        writeText(configFile, R"({"bridgeId":"bridge-c"})");
        credentials->write({"token-c", "bridge-c"}, credentialEngine(AgentEngine::claude));
        AgentBridgeServiceManager::Options chosen = options();
        // With no secret function the manager falls back to its default, which keeps the secret in
        // a file below the home; the end of the round checks that file's mode and its folder's.
        if (!keychainSecret) chosen.adoptionSecret = nullptr;
        AgentBridgeServiceManager subject(std::move(chosen));
        AgentBridgeServiceTransaction transaction;
        transaction.previousConfig = bytesOf(R"({"bridgeId":"bridge-c"})");
        transaction.previousEngines = {AgentEngine::codex};
        // The transaction has to be in the state before the begin, which copies it into the
        // journal and throws transactionMissing when there is none.
        subject.state().transactions[AgentEngine::claude] = transaction;
        subject.beginAdoptionJournal(AgentEngine::claude);

        EXPECT_TRUE(subject.state().adoptionHydrated);
        // The lock is a descriptor: zero or more while held, -1 when there is none.
        EXPECT_GE(subject.state().adoptionLock, 0);
        const AdoptionJournal& journal = *subject.state().adoptionJournal;
        EXPECT_EQ(journal.version, 1);
        EXPECT_EQ(journal.computer, testing::kThisComputer);
        ASSERT_TRUE(core::Uuid::fromText(journal.generation));
        // Comparing the text with its own parsed and rewritten form shows that the generation is
        // written in upper case.
        EXPECT_EQ(journal.generation, core::Uuid::fromText(journal.generation)->upperText());
        EXPECT_EQ(journal.transactions, (std::map<AgentEngine, AgentBridgeServiceTransaction>{{AgentEngine::claude, transaction}}));
        EXPECT_EQ(journal.legacy.at(AgentEngine::claude), bytesOf(officialClaudeList()));
        EXPECT_TRUE(journal.legacyWasDisabled.empty());
        // The store's credential is listed although this transaction names no previousCredential.
        EXPECT_EQ(journal.credentials.at(AgentEngine::claude), (std::vector<BridgeCredential>{{"token-c", "bridge-c"}}));
        ASSERT_EQ(journal.files.size(), 14u);
        // A file that exists at the begin has its content as the first value. One that does not,
        // as in the next line, is marked absent and starts with no values.
        EXPECT_EQ(journal.files.at(configFile.string()), (AdoptionFile{false, {bytesOf(R"({"bridgeId":"bridge-c"})")}}));
        EXPECT_EQ(journal.files.at(managedEngines()), (AdoptionFile{true, {}}));

        // The sealed file is the nonce, the ciphertext of the JSON and the tag, and nothing sits beside it.
        const std::optional<Bytes> onDisk = contentOf(sealed());
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(*onDisk, subject.state().adoptionJournalBytes);
        EXPECT_EQ(modeOf(sealed()), 0600u);
        EXPECT_EQ(modeOf(layout.root()), 0700u);
        // Opens the box by hand with the manager's own key and additional data, so the format is
        // checked without relying on readAdoptionJournal.
        const Bytes json = core::Aead(core::AeadCipher::aes256Gcm, subject.adoptionKey(false)).open(*onDisk, subject.adoptionAAD());
        EXPECT_EQ(onDisk->size(), json.size() + core::Aead::overhead);
        EXPECT_EQ(nlohmann::json::parse(json), journal.toJson());
        // Listing the whole folder would also show a temporary file that the atomic write had left
        // behind.
        std::set<std::string> besideIt;
        for (const auto& entry : fs::directory_iterator(layout.root())) besideIt.insert(entry.path().filename().string());
        EXPECT_EQ(besideIt, (std::set<std::string>{"pending-adoption.lock", "pending-adoption.sealed"}));
        if (!keychainSecret) {
            const fs::path folder = home.path() / "Library/Application Support/Lumorra/Development/BridgeAdoption";
            EXPECT_EQ(modeOf(folder / "secret"), 0600u);
            EXPECT_EQ(modeOf(folder), 0700u);
        }

        // The fresh manager reads while `subject` still holds the adoption lock, so reading does
        // not depend on getting that lock.
        AgentBridgeServiceManager::Options again = options();
        if (!keychainSecret) again.adoptionSecret = nullptr;
        const AgentBridgeServiceManager fresh(std::move(again));
        const auto read = fresh.readAdoptionJournal();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->journal, journal);
        EXPECT_EQ(read->bytes, *onDisk);
    }
    // One for both rounds together, although each round begins a journal and then reads it with a
    // second manager.
    EXPECT_EQ(mints, 1);
}

TEST_F(AdoptionJournalManager, ASecondEngineExtendsTheJournalAndOnlyTheLastFinishRemovesIt) {
    const auto subject = manager();
    const fs::path configFile = layout.config(AgentEngine::claude);
    writeText(configFile, "before");
    begin(*subject, AgentEngine::claude);
    // Copies, not references: the second begin changes the journal in the state, and the
    // comparisons below need it as it was.
    const AdoptionJournal first = *subject->state().adoptionJournal;
    const Bytes firstBytes = *subject->state().adoptionJournalBytes;
    // The new content is recorded before the file changes. The other way round the hook would find
    // content the journal does not know and refuse.
    subject->recordAdoptionWrite(bytesOf("after"), configFile);
    writeText(configFile, "after");

    begin(*subject, AgentEngine::codex);
    // This refers to the journal inside the state, so it follows later changes and must not be
    // used after the last finish, which empties that optional.
    const AdoptionJournal& both = *subject->state().adoptionJournal;
    EXPECT_EQ(both.computer, first.computer);
    EXPECT_EQ(both.generation, first.generation);
    // The second begin keeps the history of a path it already has. Reading the file afresh would
    // have given just "after" and lost the content from before the adoption, which a rollback
    // needs.
    EXPECT_EQ(both.files.at(configFile.string()), (AdoptionFile{false, {bytesOf("before"), bytesOf("after")}}));
    EXPECT_EQ(both.legacy.size(), 2u);
    EXPECT_EQ(mints, 1);
    const Bytes bothBytes = *subject->state().adoptionJournalBytes;
    // The first 12 bytes are the nonce. Each seal needs a new one, because repeating a nonce under
    // the same key breaks AES-GCM.
    EXPECT_NE(Bytes(bothBytes.begin(), bothBytes.begin() + 12), Bytes(firstBytes.begin(), firstBytes.begin() + 12));

    // Finishing the first persists what is left.
    {
        // The scope stands for one operation of the manager. Its end decides about the lock, so
        // each finish gets a scope of its own.
        AgentBridgeAdoptionScope scope(*subject);
        subject->finishAdoptionJournal(AgentEngine::claude);
        subject->state().transactions.erase(AgentEngine::claude);
    }
    ASSERT_TRUE(fs::exists(sealed()));
    const auto left = manager()->readAdoptionJournal();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->journal.transactions.size(), 1u);
    EXPECT_TRUE(left->journal.transactions.contains(AgentEngine::codex));
    EXPECT_FALSE(left->journal.legacy.contains(AgentEngine::claude));
    // Finishing an engine drops its transaction and its legacy list but leaves the file records
    // alone, as the paths are shared by the whole journal.
    EXPECT_EQ(left->journal.files, both.files);
    // The scope has ended, but codex is still pending, so the lock stays held.
    EXPECT_GE(subject->state().adoptionLock, 0);

    // The last one removes the file; the lock goes at the end of the operation.
    {
        AgentBridgeAdoptionScope scope(*subject);
        subject->finishAdoptionJournal(AgentEngine::codex);
        subject->state().transactions.clear();
        // The file goes inside the operation while the lock is still held, so there is no moment
        // at which another process could take the lock and still find the finished journal.
        EXPECT_FALSE(fs::exists(sealed()));
        EXPECT_GE(subject->state().adoptionLock, 0);
    }
    EXPECT_EQ(subject->state().adoptionLock, -1);
    EXPECT_FALSE(subject->state().adoptionJournal);
    EXPECT_FALSE(subject->state().adoptionJournalBytes);
    // With the hydrated flag down and journal and bytes empty, the manager is back where it was
    // before the first begin.
    EXPECT_FALSE(subject->state().adoptionHydrated);
    EXPECT_EQ(manager()->readAdoptionJournal(), std::nullopt);
    // Nothing is left to finish.
    EXPECT_NO_THROW(subject->finishAdoptionJournal(AgentEngine::codex));
}

TEST_F(AdoptionJournalManager, WritesAndCredentialsAreAppendedOnceAndAnAbsentFileStaysAbsent) {
    const auto subject = manager();
    begin(*subject, AgentEngine::claude);
    // This records and does not write. The file stays missing on disk, which the journal goes on
    // accepting because it was absent at the begin.
    const auto record = [&](const std::string& text, const std::string& path) {
        subject->recordAdoptionWrite(bytesOf(text), path);
    };
    record("one", managedEngines());
    record("one", managedEngines());
    const Bytes sealedOnce = *subject->state().adoptionJournalBytes;
    record("two", managedEngines());
    // The absent flag describes the moment of the begin. It stays true however many contents are
    // recorded afterwards.
    EXPECT_EQ(subject->state().adoptionJournal->files.at(managedEngines()),
              (AdoptionFile{true, {bytesOf("one"), bytesOf("two")}}));
    // A path outside the set, or a repeat, seals nothing new.
    record("x", (home.path() / ".lumorra/other.json").string());
    // A repeat is looked up among all recorded values, not just the last: "one" comes after "two"
    // here and is still not added again.
    record("one", managedEngines());
    EXPECT_FALSE(subject->state().adoptionJournal->files.contains((home.path() / ".lumorra/other.json").string()));
    // The difference comes from "two". The seal would differ even for equal JSON because of its
    // new nonce, which is why unchanged bytes below prove that nothing was sealed at all.
    EXPECT_NE(*subject->state().adoptionJournalBytes, sealedOnce);
    const Bytes sealedTwice = *subject->state().adoptionJournalBytes;
    record("one", managedEngines());
    EXPECT_EQ(*subject->state().adoptionJournalBytes, sealedTwice);

    subject->recordAdoptionCredential({"t1", "b"}, AgentEngine::claude);
    subject->recordAdoptionCredential({"t1", "b"}, AgentEngine::claude);
    subject->recordAdoptionCredential({"t2", "b"}, AgentEngine::claude);
    // An engine without a journaled transaction is not recorded.
    subject->recordAdoptionCredential({"t3", "b"}, AgentEngine::codex);
    EXPECT_EQ(subject->state().adoptionJournal->credentials.at(AgentEngine::claude),
              (std::vector<BridgeCredential>{{"t1", "b"}, {"t2", "b"}}));
    EXPECT_FALSE(subject->state().adoptionJournal->credentials.contains(AgentEngine::codex));
    // What each hook recorded is already on disk, not merely in memory.
    EXPECT_EQ(manager()->readAdoptionJournal()->journal, *subject->state().adoptionJournal);

    // Every hook checks the recorded state first.
    writeText(managedEngines(), "three");
    EXPECT_EQ(caseThrownBy([&] { record("four", managedEngines()); }), Case::invalidLocalConfig);
    EXPECT_EQ(caseThrownBy([&] { subject->recordAdoptionCredential({"t4", "b"}, AgentEngine::claude); }),
              Case::invalidLocalConfig);
}

TEST_F(AdoptionJournalManager, ALegacyListOnlySetAsideIsJournaledFromItsCopyAndNoneAtAllFails) {
    const fs::path legacy = layout.legacyLaunchAgent(AgentEngine::claude);
    // The list exists under its set-aside name alone, as after an adoption that had already
    // disabled it.
    fs::rename(legacy, legacy.string() + ".lumorra-disabled");
    const auto subject = manager();
    begin(*subject, AgentEngine::claude);
    EXPECT_EQ(subject->state().adoptionJournal->legacyWasDisabled, (std::set<AgentEngine>{AgentEngine::claude}));
    EXPECT_EQ(subject->state().adoptionJournal->legacy.at(AgentEngine::claude), bytesOf(officialClaudeList()));
    // Validation then wants the live list absent and the copy unchanged.
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(false));
    // The live list is back with its official content, and that is still refused: the journal says
    // it was set aside, so its mere presence means that something else changed it.
    writeText(legacy, officialClaudeList());
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(false); }), Case::invalidLocalConfig);
}

// A begin must be all or nothing. Each setup makes one go wrong, first as the very first begin and
// then, where that can still happen, as the extension of a journal that claude already has.
TEST_F(AdoptionJournalManager, AFailedBeginLeavesTheJournalItsBytesAndTheFlagAsTheyWere) {
    struct Setup {
        const char* name;
        std::function<void()> arrange;
        Case expected;
        // Whether it fails a second engine's begin too (the first one recorded every path already).
        bool extending;
    };
    // A recorded path that nothing but the journal reads for codex.
    const fs::path configFile = layout.config(AgentEngine::cursor);
    const std::vector<Setup> setups = {
        {"a link at a recorded path",
         [&] {
             // The link's target is an ordinary small file, so the link itself is what is refused,
             // not the content behind it.
             writeText(home.path() / "elsewhere.json", "{}");
             fs::create_directories(configFile.parent_path());
             fs::create_symlink(home.path() / "elsewhere.json", configFile);
         },
         Case::invalidLocalConfig, false},
        {"a recorded file over 1 MiB", [&] { writeBytes(configFile, Bytes((1 << 20) + 1, 'x')); }, Case::invalidLocalConfig,
         false},
        {"a folder at a recorded path", [&] { fs::create_directories(configFile); }, Case::invalidLocalConfig, false},
        {"no legacy list", [&] { fs::remove(layout.legacyLaunchAgent(AgentEngine::codex)); }, Case::invalidLocalConfig,
         true},
        {"a linked legacy list",
         [&] {
             // The official list is moved and linked back, so following the link would find the
             // right content. The begin must refuse it all the same.
             const fs::path legacy = layout.legacyLaunchAgent(AgentEngine::codex);
             fs::rename(legacy, home.path() / "legacy.plist");
             fs::create_symlink(home.path() / "legacy.plist", legacy);
         },
         Case::invalidLocalConfig, true},
        {"no transaction", [&] {}, Case::transactionMissing, true},
        {"no device id", [&] { thisComputer.clear(); }, Case::invalidLocalConfig, false},
    };
    for (const bool extending : {false, true}) {
        for (const Setup& setup : setups) {
            if (extending && !setup.extending) continue;
            SCOPED_TRACE(std::string(setup.name) + (extending ? ", extending" : ""));
            fs::remove_all(home.path() / ".lumorra");
            fs::remove_all(layout.root());
            // Removed before it is written again, because the linked setup leaves a symbolic link
            // here and writing would go through it to the file outside.
            fs::remove(layout.legacyLaunchAgent(AgentEngine::codex));
            writeText(layout.legacyLaunchAgent(AgentEngine::codex), officialCodexList());
            thisComputer = testing::kThisComputer;
            const auto subject = manager();
            if (extending) begin(*subject, AgentEngine::claude);
            // A copy of the whole state, taken before the failing begin so that the journal, its
            // bytes and the flag can be compared afterwards.
            const AgentBridgeServiceManager::State before = subject->state();
            // Empty in the first pass, so the last check then means that the failed begin created
            // no sealed file; when extending it means that claude's journal was left as it was.
            const std::optional<Bytes> onDisk = contentOf(sealed());
            setup.arrange();
            if (setup.expected != Case::transactionMissing) subject->state().transactions[AgentEngine::codex] = {};
            EXPECT_EQ(caseThrownBy([&] { subject->beginAdoptionJournal(AgentEngine::codex); }), setup.expected);
            EXPECT_EQ(subject->state().adoptionJournal, before.adoptionJournal);
            EXPECT_EQ(subject->state().adoptionJournalBytes, before.adoptionJournalBytes);
            EXPECT_EQ(subject->state().adoptionHydrated, before.adoptionHydrated);
            EXPECT_EQ(contentOf(sealed()), onDisk);
        }
    }
}

TEST_F(AdoptionJournalManager, BeginRecordsTheFiveLoadedLabelsInOrderEachAsItsUserListDescribesIt) {
    const std::string coordinator = "ai.lumorra.desktop-bridge";
    const std::string engineJob = "ai.lumorra.desktop-bridge.claude";
    // Loaded with a process id, which the recorded identity leaves out. An id changes with each
    // start of the job, so recording it would make a restarted job look like a foreign one.
    load(coordinator, {"/opt/node", "/opt/main.js", "coordinator"}, 300);
    load(engineJob, {"/opt/node", "/opt/main.js", "claude"});
    const auto subject = manager();
    begin(*subject, AgentEngine::claude);

    std::vector<std::string> printed;
    for (const auto& command : domain.commandsOf("print")) printed.push_back(command.back());
    const std::vector<std::string> labels = {coordinator, "ai.lumorra.desktop-bridge.debug", engineJob,
                                             "ai.lumorra.desktop-bridge.debug.claude", "ai.lumorra.cc-bridge"};
    // Asserted, not expected, because the loop below indexes the first five entries. More prints
    // may follow them.
    ASSERT_GE(printed.size(), 5u);
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(printed[i], target(labels[i]));
    const auto& jobs = subject->state().adoptionJournal->jobs;
    // Five labels are asked about, but just the two loaded ones get an entry.
    EXPECT_EQ(jobs.size(), 2u);
    const AgentBridgeLaunchdServiceIdentity expected{coordinator,  userList(coordinator).string(),
                                                     "/opt/node",  {"/opt/node", "/opt/main.js", "coordinator"},
                                                     {},           std::nullopt};
    EXPECT_EQ(jobs.at(coordinator), (std::vector<AgentBridgeLaunchdServiceIdentity>{expected}));
    EXPECT_EQ(jobs.at(engineJob).size(), 1u);

    // A loaded job that its list no longer describes, a list that is gone or no property list at all.
    struct Setup {
        const char* name;
        std::string list;
        bool remove = false;
    };
    for (const Setup& setup : {Setup{"another program", testing::plistOf(coordinator, {"/other/node", "x"})},
                               Setup{"another label", testing::plistOf("ai.lumorra.other", {"/opt/node"})},
                               Setup{"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
                               Setup{"no list", "", true}}) {
        SCOPED_TRACE(setup.name);
        // Without the earlier journal and lock file the next manager begins from nothing, even
        // though `subject` is still alive.
        fs::remove_all(layout.root());
        if (setup.remove) {
            fs::remove(userList(coordinator));
        } else {
            writeText(userList(coordinator), setup.list);
        }
        const auto other = manager();
        other->state().transactions[AgentEngine::claude] = {};
        EXPECT_EQ(caseThrownBy([&] { other->beginAdoptionJournal(AgentEngine::claude); }), Case::lifecycleNotOwned);
        // The jobs are checked before the journal is put into the state, so a refusal leaves none
        // behind.
        EXPECT_FALSE(other->state().adoptionJournal);
    }
    // Not a list, and a list with a text holding a NUL byte (the library's plain string read would end
    // the process).
    std::string withNul = testing::plistOf(coordinator, {"/opt/node", "x"});
    // "/opt/node" has 9 characters and its replacement 10 bytes: "/opt/", the NUL and "node". The
    // length must be given, or the string would stop at the NUL and hold "/opt/" alone.
    withNul.replace(withNul.find("/opt/node"), 9, std::string("/opt/\0node", 10));
    for (const std::string& list : {std::string("{ not a list"), withNul}) {
        writeText(userList(coordinator), list);
        const auto other = manager();
        other->state().transactions[AgentEngine::claude] = {};
        // These lists end in a core::Error with a code instead of a service error case, so the
        // code is compared by hand. The added failure covers a begin that throws nothing, which
        // would otherwise pass unnoticed.
        try {
            other->beginAdoptionJournal(AgentEngine::claude);
            ADD_FAILURE() << "began";
        } catch (const core::Error& error) {
            EXPECT_EQ(error.code(), "bridge_job_plist_invalid");
        }
    }
}

TEST_F(AdoptionJournalManager, TheKeyIsTheDigestOfAValidSecretTextAndTheDataBindsTheFolder) {
    const auto subject = manager();
    const std::string valid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::optional<std::string> given;
    AgentBridgeServiceManager::Options chosen = options();
    // The function reads `given` by reference, so one manager can be shown one secret after
    // another. This works because adoptionKey asks for the secret on each call and keeps no
    // earlier key.
    chosen.adoptionSecret = [&](bool) { return given; };
    const AgentBridgeServiceManager keyed(std::move(chosen));
    given = valid;
    // The digest is taken over the 64 characters of the text, not over the 32 bytes they would
    // decode to.
    EXPECT_EQ(keyed.adoptionKey(false), core::Sha256::hash(bytesOf(valid)));
    // In turn: no secret, 63 characters, 65 characters, the right length with upper-case digits,
    // and the right length ending in a letter that is no hex digit. Upper case has to be refused
    // because the digest is of the text, so the same number written differently would give another
    // key.
    for (const std::optional<std::string>& refused :
         {std::optional<std::string>(), std::optional(valid.substr(1)), std::optional(valid + "0"),
          std::optional(std::string("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef")),
          std::optional(std::string(63, 'a') + "g")}) {
        given = refused;
        EXPECT_EQ(caseThrownBy([&] { keyed.adoptionKey(true); }), Case::invalidLocalConfig) << refused.value_or("(none)");
    }

    const std::string label(AgentBridgeServiceManager::adoptionAADLabel);
    // Label and folder are authenticated with each journal. If either text changes, journals
    // sealed before no longer open, so the exact length is pinned here.
    EXPECT_EQ(label.size(), 37u);
    EXPECT_EQ(label.back(), '|');
    EXPECT_EQ(subject->adoptionAAD(), bytesOf(label + layout.root().string()));
    AgentBridgeServiceManager::Options untidy = options();
    // The same folder spelled with a dot segment and a closing slash. The path must be normalized
    // before it is bound, or a journal would fail to open merely because its folder was written
    // differently.
    untidy.layout->applicationSupportDirectory = home.path() / "Library/./Application Support/";
    EXPECT_EQ(AgentBridgeServiceManager(std::move(untidy)).adoptionAAD(), subject->adoptionAAD());
}

TEST_F(AdoptionJournalManager, TheRecordedPathsAreTheFourteenInTheirOrderWhereverTheJobListsLive) {
    // The variable moves the job lists to another folder and changes neither the other paths nor
    // the order. The count is four shared paths, three for each of the three engines and the
    // cursor identity: 4 + 9 + 1 = 14.
    for (const bool appOwned : {false, true}) {
        SCOPED_TRACE(appOwned);
        if (appOwned) ::setenv("LUMORRA_APP_OWNS_BRIDGES", "1", 1);
        const std::string jobs = (home.path() / (appOwned ? ".lumorra/desktop-bridge-jobs" : "Library/LaunchAgents")).string();
        const std::string lumorra = (home.path() / ".lumorra").string();
        EXPECT_EQ(manager()->adoptionPaths(),
                  (std::vector<std::string>{lumorra + "/desktop-managed-engines.json",
                                            jobs + "/ai.lumorra.desktop-bridge.plist",
                                            lumorra + "/cc-identity.json",
                                            jobs + "/ai.lumorra.desktop-bridge.debug.plist",
                                            lumorra + "/cc-bridge.json",
                                            jobs + "/ai.lumorra.desktop-bridge.claude.plist",
                                            jobs + "/ai.lumorra.desktop-bridge.debug.claude.plist",
                                            lumorra + "/codex-bridge.json",
                                            jobs + "/ai.lumorra.desktop-bridge.codex.plist",
                                            jobs + "/ai.lumorra.desktop-bridge.debug.codex.plist",
                                            lumorra + "/cursor-bridge.json",
                                            jobs + "/ai.lumorra.desktop-bridge.cursor.plist",
                                            jobs + "/ai.lumorra.desktop-bridge.debug.cursor.plist",
                                            lumorra + "/cursor-identity.json"}));
    }
    ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
}

TEST_F(AdoptionJournalManager, APersistRefusesAChangedFileAndAnOversizedJournalAndNeverWritesOverEither) {
    auto subject = manager();
    begin(*subject, AgentEngine::claude);

    // One byte flipped on disk: this is no longer the journal this process wrote.
    Bytes flipped = *contentOf(sealed());
    // A single changed bit is enough, since the file is compared with the remembered bytes.
    flipped[flipped.size() / 2] ^= 0x01;
    writeBytes(sealed(), flipped);
    EXPECT_EQ(caseThrownBy([&] { subject->persistAdoptionJournal(); }), Case::invalidLocalConfig);
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(false); }), Case::invalidLocalConfig);
    EXPECT_EQ(caseThrownBy([&] { subject->recordAdoptionWrite(bytesOf("x"), managedEngines()); }), Case::invalidLocalConfig);
    // The refused calls have left the foreign content in place instead of replacing it with their
    // own journal.
    EXPECT_EQ(contentOf(sealed()), flipped);
    // A removed one too.
    fs::remove(sealed());
    // A missing file is a changed file too. Creating it again could bring back a journal that
    // another process has finished.
    EXPECT_EQ(caseThrownBy([&] { subject->persistAdoptionJournal(); }), Case::invalidLocalConfig);
    EXPECT_FALSE(fs::exists(sealed()));

    // JSON past 8 MiB is refused before anything is sealed.
    subject.reset();
    const auto large = manager();
    begin(*large, AgentEngine::codex);
    const Bytes before = *contentOf(sealed());
    // Base64 turns 3 bytes into 4 characters, so 6,300,000 bytes become 8,400,000 characters. The
    // limit of 8 MiB is 8,388,608, so this one value is already past it.
    large->state().adoptionJournal->files[managedEngines()].values.push_back(Bytes(6'300'000, 'x'));
    EXPECT_EQ(caseThrownBy([&] { large->persistAdoptionJournal(); }), Case::invalidLocalConfig);
    EXPECT_EQ(contentOf(sealed()), before);

    // Nothing to persist without a journal.
    fs::remove(sealed());
    const auto empty = manager();
    EXPECT_NO_THROW(empty->persistAdoptionJournal());
    EXPECT_FALSE(fs::exists(sealed()));
}

TEST_F(AdoptionJournalManager, AFlushFailurePastTheWriteKeepsEveryLaterPersistOfThisProcessOut) {
    struct Flush {
        int afterWrite;  // the fsync of the persist's own flushes: 1 the file, 2 the folder
        Case expected;
    };
    // The two flushes report different cases, but both happen after the new file is in place and
    // so lead to the same state.
    for (const Flush flush : {Flush{1, Case::invalidRuntimePath}, Flush{2, Case::invalidLocalConfig}}) {
        SCOPED_TRACE(flush.afterWrite);
        fs::remove_all(layout.root());
        FaultInjectingFileSystem disk;
        const auto subject = manager(&disk);
        begin(*subject, AgentEngine::claude);
        const Bytes old = *subject->state().adoptionJournalBytes;
        // Gives the persist something new to write, which the last check looks for to tell the new
        // journal from the old one.
        subject->state().adoptionJournal->started.insert(AgentEngine::claude);

        // A counting run finds the fsyncs of one persist: two of the atomic write, then the two flushes.
        FaultInjectingFileSystem counting;
        {
            AgentBridgeServiceManager probe(options(&counting));
            // A second manager with the same journal and the same remembered bytes does one
            // persist so that its fsyncs can be counted apart from those of the begin.
            probe.state().adoptionJournal = subject->state().adoptionJournal;
            probe.state().adoptionJournalBytes = old;
            probe.persistAdoptionJournal();
            // Puts the old file back. The probe has replaced it, and `subject` would otherwise
            // refuse before it reached the injected fault.
            writeBytes(sealed(), old);
        }
        const int persistFsyncs = counting.count(core::FileOperation::fsync);
        ASSERT_EQ(persistFsyncs, 4);
        // Occurrences count from the start of `disk`, so those of the begin come first, then the
        // two of the atomic write, then the flush meant here. If the begin used n, the failing one
        // is n + 3 or n + 4.
        disk.inject({core::FileOperation::fsync, disk.count(core::FileOperation::fsync) + 2 + flush.afterWrite, Fault::fail});
        EXPECT_EQ(caseThrownBy([&] { subject->persistAdoptionJournal(); }), flush.expected);
        // The write has replaced the file, but the manager still remembers the old bytes. That
        // mismatch is what makes each later persist or finish of this manager refuse: it cannot
        // tell whether the new file would survive a power loss.
        EXPECT_EQ(subject->state().adoptionJournalBytes, old);
        EXPECT_NE(contentOf(sealed()), old);
        EXPECT_EQ(caseThrownBy([&] { subject->persistAdoptionJournal(); }), Case::invalidLocalConfig);
        EXPECT_EQ(caseThrownBy([&] { subject->finishAdoptionJournal(AgentEngine::claude); }), Case::invalidLocalConfig);
        // A new process reads the new journal back.
        const auto read = manager()->readAdoptionJournal();
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->journal.started.contains(AgentEngine::claude));
    }
}

TEST_F(AdoptionJournalManager, ACrashAnywhereInAPersistLeavesTheOldOrTheNewJournalWhole) {
    const auto subject = manager();
    begin(*subject, AgentEngine::claude);
    const AdoptionJournal oldJournal = *subject->state().adoptionJournal;
    const Bytes oldBytes = *subject->state().adoptionJournalBytes;
    AdoptionJournal newJournal = oldJournal;
    newJournal.started.insert(AgentEngine::claude);
    newJournal.files[managedEngines()].values.push_back(bytesOf(R"({"engines":["claude"]})"));

    // One persist from the old journal to the new one over the given file system. The exception is
    // swallowed because the test judges what is left on disk, not how the call ended.
    const auto persistOver = [&](FaultInjectingFileSystem& disk) {
        AgentBridgeServiceManager writer(options(&disk));
        writer.state().adoptionJournal = newJournal;
        writer.state().adoptionJournalBytes = oldBytes;
        try {
            writer.persistAdoptionJournal();
        } catch (const std::exception&) {
        }
    };
    FaultInjectingFileSystem counting;
    // A run without faults lists the points at which a persist can be interrupted; each crash
    // among them is then replayed below.
    persistOver(counting);
    int crashes = 0;
    bool sawOld = false;
    bool sawNew = false;
    for (const FaultPoint& point : counting.faultPoints()) {
        if (point.fault != Fault::crash) continue;
        ++crashes;
        SCOPED_TRACE(::testing::Message() << static_cast<int>(point.operation) << "#" << point.occurrence);
        // A crash can leave the temporary file of the atomic write behind. It is cleared so that
        // each round starts from the same folder.
        for (const auto& entry : fs::directory_iterator(layout.root())) {
            if (entry.path().filename().string().starts_with(".pending-adoption.sealed.")) fs::remove(entry.path());
        }
        // Back to the old journal, because an earlier round may have got as far as replacing it.
        writeBytes(sealed(), oldBytes);
        FaultInjectingFileSystem disk;
        disk.inject(point);
        persistOver(disk);
        // Read through a manager without the faulty file system, as the next process would.
        const auto read = manager()->readAdoptionJournal();
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->journal == oldJournal || read->journal == newJournal);
        sawOld = sawOld || read->journal == oldJournal;
        sawNew = sawNew || read->journal == newJournal;
    }
    // Without these three the test could pass with no crash tried, or with crashes on just one
    // side of the replacement.
    EXPECT_GT(crashes, 0);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}

TEST_F(AdoptionJournalManager, AFileFromAnotherFolderKeyOrComputerIsNeverTakenForThisOne) {
    const auto subject = manager();
    begin(*subject, AgentEngine::claude);
    const Bytes onDisk = *contentOf(sealed());

    // Another folder: the additional data differs.
    AgentBridgeServiceManager::Options moved = options();
    // Key and bytes stay the same, so the folder in the additional data is the one thing that can
    // make the opening fail.
    moved.layout->applicationSupportDirectory = home.path() / "Other Support";
    const AgentBridgeServiceManager elsewhere(std::move(moved));
    writeBytes(elsewhere.sealedAdoptionJournalFile(), onDisk);
    EXPECT_EQ(cryptoErrorOf([&] { elsewhere.readAdoptionJournal(); }), core::CryptoError::Kind::authenticationFailure);

    // Another key.
    AgentBridgeServiceManager::Options rekeyed = options();
    // A secret of the valid form but another value, so it gets as far as the decryption and fails
    // there.
    rekeyed.adoptionSecret = [](bool) { return std::optional<std::string>(std::string(64, 'f')); };
    EXPECT_EQ(cryptoErrorOf([&] { AgentBridgeServiceManager(std::move(rekeyed)).readAdoptionJournal(); }),
              core::CryptoError::Kind::authenticationFailure);

    // Another computer's journal opens but is refused; so is one that cannot be bound to a computer.
    for (const std::string& computer : {testing::kOtherComputer, std::string()}) {
        thisComputer = computer;
        // A service error and not a crypto one: key and folder are right, so the box opens and the
        // computer named inside is what gets refused.
        EXPECT_EQ(caseThrownBy([&] { manager()->readAdoptionJournal(); }), Case::invalidLocalConfig);
    }
    thisComputer = testing::kThisComputer;

    // No secret to open it with.
    AgentBridgeServiceManager::Options unkeyed = options();
    unkeyed.adoptionSecret = [](bool) { return std::optional<std::string>(); };
    EXPECT_EQ(caseThrownBy([&] { AgentBridgeServiceManager(std::move(unkeyed)).readAdoptionJournal(); }),
              Case::invalidLocalConfig);

    // Too short to be a box, whatever the key; a box of anything but journal JSON.
    writeBytes(sealed(), Bytes(27, 0));
    AgentBridgeServiceManager::Options anyKey = options();
    anyKey.adoptionSecret = [](bool) { return std::optional<std::string>(); };
    EXPECT_EQ(cryptoErrorOf([&] { AgentBridgeServiceManager(std::move(anyKey)).readAdoptionJournal(); }),
              core::CryptoError::Kind::incorrectParameterSize);
    const auto reader = manager();
    // Sealed with the right key and data, so the decryption succeeds and the JSON reader is what
    // refuses the missing keys.
    writeBytes(sealed(), core::Aead(core::AeadCipher::aes256Gcm, reader->adoptionKey(false))
                             .seal(bytesOf(R"({"version":1})"), reader->adoptionAAD()));
    EXPECT_THROW(reader->readAdoptionJournal(), core::JsonReadError);
    fs::remove(sealed());
    // No file is a normal state and gives nothing; the errors above are for a file that exists and
    // cannot be used.
    EXPECT_EQ(reader->readAdoptionJournal(), std::nullopt);
}

TEST_F(AdoptionJournalManager, WhilePendingACommandOnALoadedJobNeedsItsRecordedIdentityAndABootstrapIsRecordedFirst) {
    const std::string legacy = "ai.lumorra.cc-bridge";
    const auto subject = manager();
    begin(*subject, AgentEngine::claude);

    // Loaded after the begin, so the journal has never seen it.
    load(legacy, {"/bin/sh", (home.path() / ".lumorra/bin/cc-bridge-hub").string()}, 400);
    EXPECT_EQ(caseThrownBy([&] { subject->requireSuccess({"bootout", target(legacy)}); }), Case::lifecycleNotOwned);
    // The refusal comes before launchd is called, so no bootout was issued and the job is still
    // loaded.
    EXPECT_TRUE(domain.commandsOf("bootout").empty());
    EXPECT_TRUE(domain.jobs.contains(legacy));
    // A label that is not loaded is not checked.
    EXPECT_EQ(caseThrownBy([&] { subject->recordAdoptionJob({"enable", target("ai.lumorra.desktop-bridge.claude")}); }),
              std::nullopt);

    // A bootstrap records what it loads before it runs; the job may then be stopped.
    const std::string engineJob = "ai.lumorra.desktop-bridge.claude";
    const fs::path list = userList(engineJob);
    writeText(list, testing::plistOf(engineJob, {"/opt/node", "/opt/main.js", "claude"}, {{"PATH", "/usr/bin"}}));
    // Forgets the commands so far, so that the count of bootouts below starts here.
    domain.commands.clear();
    // Kept to show that the bootstrap sealed the journal again.
    const Bytes beforeBootstrap = *subject->state().adoptionJournalBytes;
    subject->requireSuccess({"bootstrap", domain.domain(), list.string()});
    EXPECT_NE(*subject->state().adoptionJournalBytes, beforeBootstrap);
    // Taken from the list file that the bootstrap names, as the job is not loaded yet. It carries
    // no process id.
    const AgentBridgeLaunchdServiceIdentity recorded{engineJob, list.string(), "/opt/node",
                                                     {"/opt/node", "/opt/main.js", "claude"}, {{"PATH", "/usr/bin"}},
                                                     std::nullopt};
    EXPECT_EQ(subject->state().adoptionJournal->jobs.at(engineJob), (std::vector<AgentBridgeLaunchdServiceIdentity>{recorded}));
    EXPECT_EQ(manager()->readAdoptionJournal()->journal.jobs.at(engineJob).size(), 1u);
    // The same bootstrap again adds nothing.
    const Bytes afterBootstrap = *subject->state().adoptionJournalBytes;
    // Calls the recording step alone, without launchd. An identity already in the list is neither
    // repeated nor sealed again.
    subject->recordAdoptionJob({"bootstrap", domain.domain(), list.string()});
    EXPECT_EQ(*subject->state().adoptionJournalBytes, afterBootstrap);

    // A job that has been started since still matches, because the recorded identity leaves the
    // process id out.
    domain.run(engineJob, 401);
    subject->requireSuccess({"bootout", target(engineJob)});
    EXPECT_EQ(domain.commandsOf("bootout").size(), 1u);

    // Without a journal the same command runs unchecked.
    subject->state().adoptionJournal.reset();
    subject->requireSuccess({"bootout", target(legacy)});
    EXPECT_FALSE(domain.jobs.contains(legacy));
}

TEST_F(AdoptionJournalManager, WhenTheAppOwnsItsJobsAJobBootstrappedFromItsFolderIsStillTheRecordedOne) {
    ::setenv("LUMORRA_APP_OWNS_BRIDGES", "1", 1);
    // Begun while the variable is set, so the lists in the app's own folder are among the recorded
    // paths.
    const auto subject = manager();
    begin(*subject, AgentEngine::claude);
    const std::string engineJob = "ai.lumorra.desktop-bridge.claude";
    const fs::path list = home.path() / ".lumorra/desktop-bridge-jobs" / (engineJob + ".plist");
    // Written as the manager writes its lists: recorded first.
    const std::string text = testing::plistOf(engineJob, {"/opt/node", "/opt/main.js", "claude"}, {{"PATH", "/usr/bin"}});
    // This path is one of the fourteen, so writing the list without recording it first would make
    // the next check refuse the file.
    subject->recordAdoptionWrite(bytesOf(text), list);
    writeText(list, text);
    subject->requireSuccess({"bootstrap", domain.domain(), list.string()});
    domain.run(engineJob, 402);
    // The journal, launchd's identity and the adoption's reading of the job all name the app's list.
    EXPECT_EQ(subject->state().adoptionJournal->jobs.at(engineJob).front().sourcePlist, list.string());
    // Includes the jobs: had the loaded job been read back with a path below Library/LaunchAgents,
    // it would not equal the recorded identity.
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(true));
    subject->requireSuccess({"bootout", target(engineJob)});
    EXPECT_EQ(domain.commandsOf("bootout").size(), 1u);
    EXPECT_FALSE(domain.jobs.contains(engineJob));
    ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
}

TEST_F(AdoptionJournalManager, ValidationComparesFilesLegacyListsCredentialsAndWithJobsEveryLoadedJob) {
    credentials->write({"token-c", "bridge-c"}, credentialEngine(AgentEngine::claude));
    const auto subject = manager();
    AgentBridgeServiceTransaction transaction;
    // The store already holds this credential. Validation accepts it as the state from before the
    // adoption.
    transaction.previousCredential = BridgeCredential{"token-c", "bridge-c"};
    begin(*subject, AgentEngine::claude, transaction);
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(true));

    // A recorded file holding something the adoption never wrote.
    const fs::path configFile = layout.config(AgentEngine::claude);
    writeText(configFile, "written");
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(false); }), Case::invalidLocalConfig);
    // Back to absent, as recorded at the begin. The hook on the next line checks the files first
    // and would refuse while the unknown content is there.
    fs::remove(configFile);
    subject->recordAdoptionWrite(bytesOf("written"), configFile);
    writeText(configFile, "written");
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(false));

    // Credentials: the previous one or a recorded one.
    credentials->write({"token-x", "bridge-c"}, credentialEngine(AgentEngine::claude));
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(false); }), Case::invalidLocalConfig);
    // Changed in memory alone. Validation still passes, since it compares the store with the
    // journal in the state and the file with the remembered bytes.
    subject->state().adoptionJournal->credentials[AgentEngine::claude].push_back({"token-x", "bridge-c"});
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(false));
    // An empty store is refused as well, because this engine had a credential before the adoption.
    credentials->restore(std::nullopt, credentialEngine(AgentEngine::claude));
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(false); }), Case::invalidLocalConfig);
    credentials->write({"token-c", "bridge-c"}, credentialEngine(AgentEngine::claude));

    // The legacy list: unchanged, or set aside once the commit is decided.
    const fs::path legacy = layout.legacyLaunchAgent(AgentEngine::claude);
    fs::rename(legacy, legacy.string() + ".lumorra-disabled");
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(false); }), Case::invalidLocalConfig);
    // A decision counts for a started engine, so both sets are filled, in the order the acceptance
    // rules ask for.
    subject->state().adoptionJournal->started.insert(AgentEngine::claude);
    subject->state().adoptionJournal->committing.insert(AgentEngine::claude);
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(false));
    fs::rename(legacy.string() + ".lumorra-disabled", legacy);

    // An explicit disconnect since.
    writeText(AgentBridgeBindingPaths::disconnectMarker(home.path(), AgentEngine::claude), "");
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(false); }), Case::invalidLocalConfig);
    fs::remove(AgentBridgeBindingPaths::disconnectMarker(home.path(), AgentEngine::claude));

    // A loaded job the journal never saw passes only without the jobs.
    const std::string debugJob = "ai.lumorra.desktop-bridge.debug.claude";
    // Records the job's list as a write before loading it, so the check of the files passes and
    // the job itself is the one thing the journal does not know.
    const auto journaledLoad = [&](const std::string& label, const std::vector<std::string>& arguments) {
        subject->recordAdoptionWrite(bytesOf(testing::plistOf(label, arguments)), userList(label));
        load(label, arguments);
    };
    journaledLoad(debugJob, {"/opt/node", "/opt/main.js", "claude"});
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(false));
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(true); }), Case::lifecycleNotOwned);
    // Reads the identity from the loaded job in the form the journal stores, so adding it below
    // makes the same job pass.
    const auto registered = AgentBridgeServiceManager::registeredAdoptionJob(debugJob, domain, home.path());
    ASSERT_TRUE(registered);
    subject->state().adoptionJournal->jobs[debugJob] = {*registered};
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(true));
    // Reloaded as another job under the same label.
    domain.jobs[debugJob].arguments.back() = "codex";
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(true); }), Case::lifecycleNotOwned);
    // An entry without identities counts as no record: a loaded job under that label is still
    // refused.
    subject->state().adoptionJournal->jobs[debugJob].clear();
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(true); }), Case::lifecycleNotOwned);
    // A recorded job that is gone is fine.
    domain.jobs.erase(debugJob);
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(true));
    // A coordinator loaded since, of any engine's journal.
    journaledLoad("ai.lumorra.desktop-bridge.debug", {"/opt/node", "/opt/main.js", "coordinator"});
    EXPECT_EQ(caseThrownBy([&] { subject->validateAdoptionOwnership(true); }), Case::lifecycleNotOwned);
    domain.jobs.erase("ai.lumorra.desktop-bridge.debug");

    // The operations' recovery checks this process's journal with its jobs.
    load("ai.lumorra.cc-bridge", {"/bin/sh", (home.path() / ".lumorra/bin/cc-bridge-hub").string()});
    // The scope's constructor does the check, so an operation on a changed system stops before its
    // body runs.
    EXPECT_EQ(caseThrownBy([&] { AgentBridgeAdoptionScope scope(*subject); }), Case::lifecycleNotOwned);
    domain.jobs.erase("ai.lumorra.cc-bridge");
    EXPECT_NO_THROW(AgentBridgeAdoptionScope scope(*subject));

    // Nothing to check without a journal.
    subject->state().adoptionJournal.reset();
    // Content that was refused near the start of this test now passes, since there is no record to
    // compare it with.
    writeText(configFile, "anything");
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(true));
}

TEST_F(AdoptionJournalManager, TheRepairPassJournalsTheCredentialItImportsFromALiveLegacyLauncher) {
    // Every legacy launcher counts as loaded; claude's configuration holds a credential the store lacks.
    credentials = std::make_shared<BridgeCredentialSecrets>(
        home.path(), BridgeCredentialSecrets::makeStorageFactory(home.path(), false, keychain),
        [](const BridgeCredentialEngine&) { return true; }, [this] { return std::optional(thisComputer); });
    credentials->write({"token-c", "bridge-c"}, credentialEngine(AgentEngine::claude));
    // The configuration names this computer as its account device, and its token differs from the
    // one in the store.
    writeText(layout.config(AgentEngine::claude),
              nlohmann::json{{"token", "token-f"}, {"bridgeId", "bridge-f"}, {"accountDeviceId", thisComputer}}.dump());
    writeText(managedEngines(), "{\"engines\":[\"claude\"]}\n");
    const auto subject = manager();
    AgentBridgeServiceTransaction transaction;
    transaction.previousCredential = BridgeCredential{"token-c", "bridge-c"};
    // Begun after the files and the store are set up, so the journal takes them as the state from
    // before the adoption.
    begin(*subject, AgentEngine::claude, transaction);

    // The pass stops later at the missing bundled runtime; the import came first.
    EXPECT_EQ(caseThrownBy([&] { subject->ensureManagedServiceRunning(thisComputer, std::nullopt, std::nullopt); }),
              Case::bundledRuntimeMissing);
    EXPECT_EQ(credentials->read(credentialEngine(AgentEngine::claude)), (BridgeCredential{"token-f", "bridge-f"}));
    // So the journal still describes the store, and the adoption can go on.
    EXPECT_NO_THROW(subject->validateAdoptionOwnership(false));
    // Just the imported one is listed. The earlier credential stands in the transaction as its
    // previousCredential.
    EXPECT_EQ(manager()->readAdoptionJournal()->journal.credentials.at(AgentEngine::claude),
              (std::vector<BridgeCredential>{{"token-f", "bridge-f"}}));
}

TEST(RegisteredAdoptionJob, TakesOnlyALabelledDictionaryWithTextArgumentsAndEnvironment) {
    const fs::path home = "/home/u";
    const nlohmann::json good = {{"Label", "ai.lumorra.desktop-bridge"},
                                 {"ProgramArguments", {"/opt/node", "main.js"}},
                                 {"EnvironmentVariables", {{"PATH", "/usr/bin"}}},
                                 {"PID", 12}};
    // There is no Program here, so the first argument names the program. The list's path is built
    // from the home and the label, and the PID in the dictionary is dropped.
    const auto identity = AgentBridgeServiceManager::registeredAdoptionJob("ai.lumorra.desktop-bridge", home, good);
    EXPECT_EQ(identity, (AgentBridgeLaunchdServiceIdentity{"ai.lumorra.desktop-bridge",
                                                            "/home/u/Library/LaunchAgents/ai.lumorra.desktop-bridge.plist",
                                                            "/opt/node",
                                                            {"/opt/node", "main.js"},
                                                            {{"PATH", "/usr/bin"}},
                                                            std::nullopt}));
    nlohmann::json withProgram = good;
    // An explicit Program wins over the first argument, and a missing environment reads as an
    // empty one.
    withProgram["Program"] = "/usr/bin/env";
    withProgram.erase("EnvironmentVariables");
    const auto programmed = AgentBridgeServiceManager::registeredAdoptionJob("ai.lumorra.desktop-bridge", home, withProgram);
    ASSERT_TRUE(programmed);
    EXPECT_EQ(programmed->program, "/usr/bin/env");
    EXPECT_TRUE(programmed->environment.empty());

    // Applies one change to a fresh copy of the good dictionary, so that each refusal below has a
    // single cause.
    const auto broken = [&](const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json job = good;
        change(job);
        return AgentBridgeServiceManager::registeredAdoptionJob("ai.lumorra.desktop-bridge", home, job);
    };
    EXPECT_EQ(broken([](nlohmann::json& job) { job["Label"] = "ai.lumorra.other"; }), std::nullopt);
    EXPECT_EQ(broken([](nlohmann::json& job) { job.erase("Label"); }), std::nullopt);
    EXPECT_EQ(broken([](nlohmann::json& job) { job["ProgramArguments"] = nlohmann::json::array(); }), std::nullopt);
    // An empty first argument leaves nothing that could name the program.
    EXPECT_EQ(broken([](nlohmann::json& job) { job["ProgramArguments"] = {"", "main.js"}; }), std::nullopt);
    EXPECT_EQ(broken([](nlohmann::json& job) { job["ProgramArguments"] = {"/opt/node", 3}; }), std::nullopt);
    EXPECT_EQ(broken([](nlohmann::json& job) { job["EnvironmentVariables"] = {{"PATH", 1}}; }), std::nullopt);
    EXPECT_EQ(broken([](nlohmann::json& job) { job["EnvironmentVariables"] = "PATH=/usr/bin"; }), std::nullopt);
    EXPECT_EQ(AgentBridgeServiceManager::registeredAdoptionJob("ai.lumorra.desktop-bridge", home, nlohmann::json::array()),
              std::nullopt);

    // Over a domain: the loaded job's dictionary, none for a label it does not know.
    lumorra::testing::FakeLaunchdDomain domain;
    domain.jobs["ai.lumorra.desktop-bridge"] = {"/x.plist", "/opt/node", {"/opt/node", "main.js"}, {}, 7};
    const auto loaded = AgentBridgeServiceManager::registeredAdoptionJob("ai.lumorra.desktop-bridge", domain, home);
    ASSERT_TRUE(loaded);
    // The domain was told another list path, yet the identity names the one derived from home and
    // label. Where launchd says the job came from does not enter the identity.
    EXPECT_EQ(loaded->sourcePlist, "/home/u/Library/LaunchAgents/ai.lumorra.desktop-bridge.plist");
    EXPECT_EQ(loaded->processID, std::nullopt);
    EXPECT_EQ(AgentBridgeServiceManager::registeredAdoptionJob("ai.lumorra.other", domain, home), std::nullopt);
}

}  // namespace
}  // namespace lumorra::mackit
