/*
 * Checks how a RemoteFileTaskEngine receives the files a peer puts, from the disk work up to the
 * messages. First comes hashing the bytes already held, then `Engine::prepare`, which decides
 * between accepted, done, skipped and rejected, and last a host engine that runs this for puts
 * delivered over a scripted link. The steps share state on disk: a partial file in the destination
 * folder and a JSON sidecar in the partials folder, both named after the file's id. An accepted
 * preparation hands over an open descriptor, so tests count the descriptors of the process to see
 * that each is closed again.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "tasks/FileTaskEngineRig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Engine = RemoteFileTaskEngine;
using Prepared = Engine::PrepareOutcome;
using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using Strategy = RemoteFileConflictStrategy;
using testing::Frame;
using testing::ScriptedSender;

// The space that must stay free beside the bytes still to come; the rows below sit exactly on this
// limit and one byte under it.
constexpr std::uint64_t kReserve = RemoteFileTransferLimits::freeSpaceReserveBytes;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Replaces any earlier content. The stream closes on return, so code that opens the file next sees
// all of the text.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A missing file reads as an empty string, so where it matters whether the file is there, the
// tests check that separately.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the process's descriptor list from /proc, so it works on Linux only. The listing's own
// descriptor is counted each time, which cancels out when two counts are compared.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Takes the hasher by value, since finishing uses the state up; callers move theirs in.
std::vector<std::uint8_t> digestOf(core::Sha256 hasher, const std::string& more = {}) {
    hasher.update(bytesOf(more));
    return hasher.finish();
}

// --- prefix hashing

TEST(RemoteFileTaskEnginePrefixHashTest, HashesExactlyThePrefixOrNothing) {
    lumorra::testing::TemporaryHome home;
    const fs::path file = home.path() / "data";
    // One MiB and 5 bytes. The single 'y' right after the first MiB makes a lost or repeated block
    // at that boundary change the digest, which a run of equal bytes could hide.
    std::string content(1'048'576 + 5, 'x');
    content[1'048'576] = 'y';
    writeText(file, content);
    fs::create_symlink(file, home.path() / "link");
    struct Row {
        std::string name;
        fs::path file;
        std::uint64_t length;
        bool some;
    };
    // The prefix is all or nothing: asking for one byte more than the file has gives no state, not
    // the hash of what is there. Length 0 still needs the file to exist, and a link is turned down
    // even though its target is long enough.
    const std::vector<Row> rows{
        {"length 0 gives the empty input's state", file, 0, true},
        {"a prefix across two reads", file, 1'048'576 + 2, true},
        {"the whole file", file, content.size(), true},
        {"one byte short of the length", file, content.size() + 1, false},
        {"a missing file, length 0", home.path() / "missing", 0, false},
        {"a link is not followed", home.path() / "link", 3, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto state = Engine::hashPrefix(row.file, row.length);
        // Fatal, because the next step reads the value.
        ASSERT_EQ(state.has_value(), row.some);
        if (row.some) {
            // Finishing the returned state must equal hashing the prefix in one go, which shows
            // that the state can be continued with the bytes that follow.
            EXPECT_EQ(state->finish(), core::Sha256::hash(bytesOf(content.substr(0, row.length))));
        }
    }
}

TEST(RemoteFileTaskEnginePrefixHashTest, AReadErrorGivesNothing) {
    lumorra::testing::TemporaryHome home;
    writeText(home.path() / "data", "abc");
    lumorra::testing::FaultInjectingFileSystem files;
    // The first read fails although the file holds the 2 bytes asked for. The count of closes then
    // shows that the file is closed on this path too.
    files.inject({core::FileOperation::read, 1, lumorra::testing::Fault::fail});
    EXPECT_FALSE(Engine::hashPrefix(home.path() / "data", 2, files).has_value());
    EXPECT_EQ(files.count(core::FileOperation::close), 1);
}

// --- preparation on disk

class RemoteFileTaskEnginePrepareTest : public ::testing::Test {
protected:
    // Declared first, because the two paths below are built from it while the fixture is
    // constructed.
    lumorra::testing::TemporaryHome home;
    testing::FakeFileSystemServing service;
    fs::path inbox = home.path() / "Downloads";
    fs::path partials = home.path() / "Library" / "partials";
    // One id for the whole test, so repeated puts meet the same partial file and sidecar.
    core::Uuid id = core::Uuid::random();
    // Read when `prepare` asks for it, so a test can set it before each call. Without a value the
    // capacity counts as unknown.
    std::optional<std::uint64_t> capacity;
    // A fixed time that ends up as the creation time in new sidecars. Old ones are written with 7,
    // so the two are easy to tell apart.
    core::WallPoint now = core::WallPoint(std::chrono::milliseconds(1'700'000'000'123));

    void SetUp() override {
        fs::create_directories(inbox);
        // Leads each put to the inbox whatever its destination says, so the tests know where the
        // partial file has to be.
        service.onReceiveDirectory = [this](const std::optional<std::string>&, const std::vector<std::string>&) {
            return inbox;
        };
    }
    // Each call has a new task id but the same file id. The modification time 42 matches the
    // default of `writeSidecar`, as a resume needs a sidecar that fits the put.
    RemoteFilePut put(std::uint64_t size, Strategy conflict = Strategy::keepBoth, bool folder = false,
                      std::string name = "a.txt") const {
        return RemoteFilePut{id, core::Uuid::random(), std::nullopt, {std::move(name)}, folder, size, 42, conflict};
    }
    // Calls the preparation directly, with no engine, link or clock, and lets a test pass in a
    // file system that fails on demand.
    Prepared prepare(const RemoteFilePut& p, core::FileSystem& files = core::FileSystem::system()) {
        const Engine::PrepareInputs inputs{partials, [this](const fs::path&) { return capacity; }, now, {}};
        return Engine::prepare(p, std::nullopt, service, inputs, files);
    }
    fs::path part() const { return inbox / Engine::partialFileName(id); }
    fs::path sidecar() const { return partials / (id.upperText() + ".json"); }
    // Leaves the record an earlier receipt would have left. The path is a parameter so that tests
    // can let it point to other places.
    void writeSidecar(const std::string& partPath, std::uint64_t size, std::int64_t modifiedMs = 42,
                      std::int64_t createdMs = 7) {
        fs::create_directories(partials);
        Engine::writePartialMeta(sidecar(), {partPath, size, modifiedMs, createdMs}, core::FileSystem::system());
    }
    std::optional<Engine::PartialMeta> sidecarNow() const {
        return Engine::readPartialMeta(sidecar(), core::FileSystem::system());
    }
    // An accepted outcome holds a raw descriptor that nothing else here closes; other outcomes
    // have none and are left alone. The call is written `::close` because the plain name would
    // find this method itself.
    static void close(Prepared& outcome) {
        if (auto* accepted = std::get_if<Prepared::Accepted>(&outcome.value)) ::close(accepted->entry.handle);
    }
};

// A resume needs a sidecar that fits and a partial with some bytes but no more than the file's
// size. In all other rows the receipt starts at 0 with an emptied partial and a new sidecar.
TEST_F(RemoteFileTaskEnginePrepareTest, ResumesOrStartsOverFromThePartialFile) {
    struct Row {
        std::string name;
        std::optional<std::string> partial;  // the partial file's content, none for no file
        bool sidecar;
        bool sidecarHere;  // the sidecar names this folder's partial file
        std::uint64_t size;
        std::uint64_t offset;
        // Tells whether the old sidecar survives, which is seen by its creation time.
        bool sidecarKept;
    };
    const std::vector<Row> rows{
        {"nothing yet", std::nullopt, false, true, 3, 0, false},
        {"a sidecar and an empty partial start over", "", true, true, 3, 0, false},
        {"a partial longer than the file is dropped", "abcd", true, true, 3, 0, false},
        {"a partial of the whole file resumes at its end", "abc", true, true, 3, 3, true},
        {"a partial of part of the file resumes", "ab", true, true, 3, 2, true},
        {"a partial without a sidecar starts over", "ab", false, true, 3, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The id is the same for all rows, so what the previous row left has to go first.
        fs::remove_all(partials);
        fs::remove(part());
        if (row.partial) writeText(part(), *row.partial);
        if (row.sidecar) writeSidecar(part().string(), row.size);
        auto outcome = prepare(put(row.size));
        auto* accepted = std::get_if<Prepared::Accepted>(&outcome.value);
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(accepted->entry.expected, row.offset);
        EXPECT_EQ(accepted->entry.partURL, part());
        EXPECT_EQ(accepted->entry.directory, inbox);
        // What must be on disk afterwards: for "ab" at offset 2 it is "ab", and for "abcd" with a
        // size of 3 the offset is 0 and nothing is left.
        const std::string held = row.partial ? row.partial->substr(0, row.offset) : "";
        EXPECT_EQ(readText(part()), held);
        // The hasher handed over has already taken in the bytes held, so the receiver only adds
        // the new ones to get the digest of the whole file.
        EXPECT_EQ(digestOf(std::move(accepted->entry.hasher)), core::Sha256::hash(bytesOf(held)));
        const auto meta = sidecarNow();
        ASSERT_TRUE(meta);
        // A resumed receipt keeps the creation time 7, and a fresh one gets the fixture's `now`.
        EXPECT_EQ(*meta, (Engine::PartialMeta{part().string(), row.size, 42,
                                              row.sidecarKept ? 7 : 1'700'000'000'123}));
        close(outcome);
    }
}

// The sidecar is what leads to the old partial when the same file is put to another folder.
// Without that step the file would be left behind in the former destination.
TEST_F(RemoteFileTaskEnginePrepareTest, ANewDestinationDropsTheOldPartialFile) {
    const fs::path elsewhere = home.path() / "Elsewhere";
    fs::create_directories(elsewhere);
    const fs::path old = elsewhere / Engine::partialFileName(id);
    writeText(old, "ab");
    writeSidecar(old.string(), 3);
    auto outcome = prepare(put(3));
    ASSERT_TRUE(std::holds_alternative<Prepared::Accepted>(outcome.value));
    // The 2 old bytes are not carried over; the new folder starts at 0.
    EXPECT_EQ(std::get<Prepared::Accepted>(outcome.value).entry.expected, 0u);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(sidecarNow()->part, part().string());
    close(outcome);
}

// The path in a sidecar is followed for a delete only if it names a regular file with this id's
// partial name. The four targets break that rule by being a folder, having another name, not being
// a path, or being empty.
TEST_F(RemoteFileTaskEnginePrepareTest, ASidecarCannotSteerADeleteElsewhere) {
    const fs::path elsewhere = home.path() / "Elsewhere";
    fs::create_directories(elsewhere / Engine::partialFileName(id));  // a folder of the partial's name
    writeText(elsewhere / "victim.txt", "keep");
    writeText(home.path() / "target", "keep");
    const std::vector<std::string> named{(elsewhere / Engine::partialFileName(id)).string(),
                                         (elsewhere / "victim.txt").string(), "not a path", ""};
    for (const auto& target : named) {
        SCOPED_TRACE(target);
        writeSidecar(target, 3);
        auto outcome = prepare(put(3));
        ASSERT_TRUE(std::holds_alternative<Prepared::Accepted>(outcome.value));
        EXPECT_EQ(sidecarNow()->part, part().string());  // replaced all the same
        close(outcome);
    }
    EXPECT_TRUE(fs::is_directory(elsewhere / Engine::partialFileName(id)));
    EXPECT_EQ(readText(elsewhere / "victim.txt"), "keep");
}

// Opening through the link would reach a file outside the inbox, and emptying the partial would
// then wipe it. The link has to be replaced by a real file, even with a sidecar that seems to
// allow a resume.
TEST_F(RemoteFileTaskEnginePrepareTest, ALinkAtThePartialNameIsNeverFollowed) {
    const fs::path target = home.path() / "target";
    for (const bool withSidecar : {false, true}) {
        SCOPED_TRACE(withSidecar ? "with a matching sidecar" : "without a sidecar");
        writeText(target, "secret");
        // Removes the link of the previous round or the file that replaced it, not what a link
        // points to.
        fs::remove(part());
        fs::create_symlink(target, part());
        if (withSidecar) writeSidecar(part().string(), 3);
        auto outcome = prepare(put(3));
        ASSERT_TRUE(std::holds_alternative<Prepared::Accepted>(outcome.value));
        EXPECT_EQ(std::get<Prepared::Accepted>(outcome.value).entry.expected, 0u);
        EXPECT_FALSE(fs::is_symlink(part()));
        EXPECT_EQ(readText(target), "secret");
        close(outcome);
    }
}

// The space needed is the size less the bytes held, plus the reserve. With 4 of 10 bytes present,
// 6 plus the reserve is enough and 5 plus the reserve is not.
TEST_F(RemoteFileTaskEnginePrepareTest, KeepsTheReserveFreeBesideTheRemainingBytes) {
    struct Row {
        std::string name;
        std::optional<std::uint64_t> capacity;
        std::uint64_t size;
        std::string partial;
        bool passes;
    };
    // The last row puts the largest size against the largest capacity, where a careless sum could
    // wrap around. An unknown capacity refuses nothing.
    const std::vector<Row> rows{
        {"exactly remaining plus reserve", 10 + kReserve, 10, "", true},
        {"one byte less", 9 + kReserve, 10, "", false},
        {"an empty file needs the reserve too", kReserve - 1, 0, "", false},
        {"a resume needs only the rest", 6 + kReserve, 10, "abcd", true},
        {"a resume one byte short", 5 + kReserve, 10, "abcd", false},
        {"unknown capacity", std::nullopt, 10, "", true},
        {"the largest file", std::numeric_limits<std::uint64_t>::max(), RemoteFileTransferLimits::maximumV2FileBytes,
         "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(partials);
        fs::remove(part());
        if (!row.partial.empty()) {
            writeText(part(), row.partial);
            // Without the sidecar the 4 bytes would not count as held, and the resume rows would
            // need the full 10.
            writeSidecar(part().string(), row.size);
        }
        capacity = row.capacity;
        auto outcome = prepare(put(row.size));
        if (row.passes) {
            EXPECT_TRUE(std::holds_alternative<Prepared::Accepted>(outcome.value));
        } else {
            ASSERT_TRUE(std::holds_alternative<Prepared::Rejected>(outcome.value));
            EXPECT_EQ(std::get<Prepared::Rejected>(outcome.value).reason, Failure::diskFull());
        }
        close(outcome);
    }
}

// The strategy concerns files only. A folder put onto an existing folder is done whatever the
// strategy, and a name taken by the other kind is refused unless the put is a file with skip or
// keep-both.
TEST_F(RemoteFileTaskEnginePrepareTest, TakenNamesFollowTheKindOfPutAndItsStrategy) {
    fs::create_directories(inbox / "folder");
    writeText(inbox / "file", "x");
    struct Row {
        std::string name;
        std::string item;
        bool folder;
        Strategy conflict;
        std::string expect;  // "done", "skipped", "accepted" or a failure code
    };
    const std::vector<Row> rows{
        {"folder onto a folder", "folder", true, Strategy::skip, "done"},
        {"folder onto a file", "file", true, Strategy::overwrite, "exists"},
        {"new folder", "fresh", true, Strategy::skip, "done"},
        {"file with skip onto a file", "file", false, Strategy::skip, "skipped"},
        {"file with skip onto a folder", "folder", false, Strategy::skip, "skipped"},
        {"file with overwrite onto a folder", "folder", false, Strategy::overwrite, "exists"},
        {"file with keep-both onto a folder", "folder", false, Strategy::keepBoth, "accepted"},
        {"file with overwrite onto a file", "file", false, Strategy::overwrite, "accepted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Size 0 keeps the bytes out of it, so the outcome depends on the name, the kind and the
        // strategy.
        auto outcome = prepare(put(0, row.conflict, row.folder, row.item));
        std::string got;
        if (auto* done = std::get_if<Prepared::Done>(&outcome.value)) {
            got = "done";
            EXPECT_EQ(done->savedName, row.item);
        } else if (std::holds_alternative<Prepared::Skipped>(outcome.value)) {
            got = "skipped";
        } else if (std::holds_alternative<Prepared::Accepted>(outcome.value)) {
            got = "accepted";
        } else {
            got = std::get<Prepared::Rejected>(outcome.value).reason.rawValue;
        }
        EXPECT_EQ(got, row.expect);
        close(outcome);
    }
    // For a folder the preparation is the whole job, so the folder exists already.
    EXPECT_TRUE(fs::is_directory(inbox / "fresh"));
    // The overwrite row was accepted too, yet the old file is unchanged: the preparation leaves it
    // in place.
    EXPECT_EQ(readText(inbox / "file"), "x");
}

// A ".done.json" record means that the file was received and placed before, so the same put is
// answered with its saved name instead of being received again.
TEST_F(RemoteFileTaskEnginePrepareTest, APlacedFileIsDoneWithoutLookingAtTheDestination) {
    const fs::path placed = inbox / "a 2.txt";
    writeText(placed, "abc");
    fs::create_directories(partials);
    // Carries an unknown key, which has to be ignored, and the name "a 2.txt", which differs from
    // the requested "a.txt" and so must come from the record.
    const std::string done = R"({"savedName":"a 2.txt","size":3,"extra":true,"modifiedMs":42,"path":")" +
                             placed.string() + "\"}";
    writeText(partials / (id.upperText() + ".done.json"), done);
    auto outcome = prepare(put(3));
    ASSERT_TRUE(std::holds_alternative<Prepared::Done>(outcome.value));
    EXPECT_EQ(std::get<Prepared::Done>(outcome.value).savedName, "a 2.txt");
    // No calls means that the destination folder was not even looked up.
    EXPECT_TRUE(service.calls().empty());
    EXPECT_FALSE(fs::exists(sidecar()));

    // The placed file now has 4 bytes while the record says 3. The record no longer vouches for
    // it, and the put is received afresh.
    writeText(placed, "abcd");  // changed since
    outcome = prepare(put(3));
    EXPECT_TRUE(std::holds_alternative<Prepared::Accepted>(outcome.value));
    close(outcome);
}

// Errors while the partial is being opened become a refusal with io_error, the descriptor is
// closed, and the bytes held stay for another try.
TEST_F(RemoteFileTaskEnginePrepareTest, FailuresOfThePartialFileAreRefusals) {
    writeText(part(), "ab");
    writeSidecar(part().string(), 3);
    struct Row {
        std::string name;
        core::FileOperation operation;
        int occurrence;
        int error;
        Failure expect;
    };
    const std::vector<Row> rows{
        {"truncate", core::FileOperation::ftruncate, 1, EIO, Failure::ioError()},
        {"seek", core::FileOperation::lseek, 1, EIO, Failure::ioError()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = openDescriptors();
        // New for each row, so the count of operations starts again and the first truncate or seek
        // is the one that fails.
        lumorra::testing::FaultInjectingFileSystem files;
        files.inject({row.operation, row.occurrence, lumorra::testing::Fault::fail}, row.error);
        auto outcome = prepare(put(3), files);
        ASSERT_TRUE(std::holds_alternative<Prepared::Rejected>(outcome.value));
        EXPECT_EQ(std::get<Prepared::Rejected>(outcome.value).reason, row.expect);
        EXPECT_EQ(openDescriptors(), before);
        // The next row needs this partial as well, as it is written only once before the loop.
        EXPECT_EQ(readText(part()), "ab");  // kept for a later resume
    }
}

// The path is the destination followed by the relative parts, with the saved name in place of the
// last one: "/Users/x" with a/b.txt saved as "b 2.txt" gives "/Users/x/a/b 2.txt". The root gets
// no second slash, and without parts the destination stands alone, even if a saved name is given.
TEST(RemoteFileTaskEnginePutPathTest, NamesTheTargetAsTheControllerSeesIt) {
    struct Row {
        std::optional<std::string> dest;
        std::vector<std::string> rel;
        std::optional<std::string> savedName;
        std::string expect;
    };
    const std::vector<Row> rows{
        {std::nullopt, {"a", "b.txt"}, std::nullopt, "a/b.txt"},
        {std::string("/Users/x"), {"a", "b.txt"}, std::string("b 2.txt"), "/Users/x/a/b 2.txt"},
        {std::string("/"), {"b.txt"}, std::nullopt, "/b.txt"},
        {std::string(""), {"b.txt"}, std::nullopt, "b.txt"},
        {std::string("/Users/x"), {}, std::string("b"), "/Users/x"},
    };
    for (const auto& row : rows) {
        RemoteFilePut put{core::Uuid::random(), core::Uuid::random(), row.dest, row.rel};
        EXPECT_EQ(Engine::putTargetPath(put, row.savedName), row.expect);
    }
}

// --- receipt of puts by a host engine

class RemoteFileTaskEngineReceivePutTest : public ::testing::Test {
public:
    // The members are public because the table lambdas reach them through a reference to this
    // fixture class, which protected access from a derived test would not permit.
    testing::FileTaskEngineRig rig;
    std::shared_ptr<ScriptedSender> link = ScriptedSender::create();
    fs::path inbox = rig.home.path() / "Downloads";
    core::Uuid id = core::Uuid::random();
    // Made by `start` and not in SetUp, so that a test can change `rig.configuration` first.
    std::shared_ptr<Engine> engine;

    void SetUp() override {
        fs::create_directories(inbox);
        rig.fileSystem->onReceiveDirectory = [this](const std::optional<std::string>&,
                                                    const std::vector<std::string>&) { return inbox; };
        // Reports the capacity as unknown, so results do not depend on the free space of the
        // machine.
        rig.configuration.availableCapacity = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    }
    // Uses the current `link`, and loops call it again for a fresh engine. Change the
    // configuration or replace the link before this call.
    void start() {
        engine = rig.make(RemoteFileTaskRole::host);
        rig.run(engine->attach(link->sender()));
    }
    // The destination "/dest" shows up in audits and answers only, since the bytes go to the
    // inbox.
    RemoteFilePut put(std::uint64_t size, bool folder = false, Strategy conflict = Strategy::keepBoth,
                      std::string name = "a.txt") const {
        return RemoteFilePut{id, core::Uuid::random(), std::string("/dest"), {std::move(name)}, folder, size, 42,
                             conflict};
    }
    void deliver(const M& message) { rig.deliver(engine, message); }
    fs::path part() const { return inbox / Engine::partialFileName(id); }
    // Asks the engine for its partials folder, so it can be used only after `start`.
    fs::path sidecar() const { return engine->partials() / (id.upperText() + ".json"); }
    // A partial receipt of "ab" of a 3-byte file of `of`, as an earlier link left it.
    void leavePartial(const core::Uuid& of) {
        fs::create_directories(engine->partials());
        const auto file = inbox / Engine::partialFileName(of);
        // Two of the three bytes, which is why a resumed put is accepted at offset 2 throughout
        // these tests.
        writeText(file, "ab");
        Engine::writePartialMeta(engine->partials() / (of.upperText() + ".json"), {file.string(), 3, 42, 7},
                                 core::FileSystem::system());
    }
    void leavePartial() { leavePartial(id); }
    // Whether the engine still holds a receipt (or a preparation) of `of`: a version-1 offer of that id
    // is then its own (and means nothing to it), else it goes on to the version-1 engine.
    bool holds(const core::Uuid& of) {
        // Tells from the outside who owns an id, by seeing whether the offer reaches the legacy
        // engine. An offer for an id that is not held stays in that engine's list, so a check for
        // an empty list has to come before this one.
        const auto before = rig.legacy->received().size();
        deliver(M{M::Offer{of, "x", 1, std::string(64, 'a')}});
        return rig.legacy->received().size() == before;
    }
};

TEST_F(RemoteFileTaskEngineReceivePutTest, APutOfTheLargestSizeIsTakenAndALargerOneNeverArrives) {
    start();
    deliver(M{M::Put{put(RemoteFileTransferLimits::maximumV2FileBytes)}});
    ASSERT_EQ(link->messages(), (std::vector<M>{M{M::Accept{id, 0}}}));
    EXPECT_TRUE(holds(id));

    // The wire refuses anything larger: such a frame is dropped before any receipt sees it.
    const std::string json = R"({"conflict":"keepBoth","dest":"/dest","dir":false,"id":")" + id.upperText() +
                             R"(","modifiedMs":42,"rel":["a.txt"],"size":4611686018427387905,"task":")" +
                             core::Uuid::random().upperText() + R"(","type":"put"})";
    // Assembled by hand from raw JSON, whose size is 2^62 + 1, and given straight to `receive`.
    // This way the bytes are refused when they are read, not when they are written.
    Frame frame{0x01};
    frame.insert(frame.end(), json.begin(), json.end());
    engine->receive(frame);
    // Lets any answer come out before the counts are checked; otherwise a late reject would go
    // unseen.
    rig.clock.runUntilIdle();
    EXPECT_EQ(link->messages().size(), 1u);
    EXPECT_TRUE(rig.audits.empty());
    // The dropped frame had the same id, and the receipt already running must not suffer from it.
    EXPECT_TRUE(holds(id));
}

TEST_F(RemoteFileTaskEngineReceivePutTest, RefusesBusyPutsWithAnAudit) {
    // The delay acts on puts that have a partial to hash. Puts without one are accepted at once,
    // even while this one is held up.
    rig.configuration.prefixHashDelay = 9s;  // a resumable put stays in its preparation meanwhile
    start();
    leavePartial();
    deliver(M{M::Put{put(3)}});
    EXPECT_TRUE(link->messages().empty());
    // The same id again while it is being prepared.
    const auto again = put(3);
    deliver(M{M::Put{again}});
    EXPECT_EQ(link->messages().back(), (M{M::Reject{id, Failure::busy()}}));
    ASSERT_EQ(rig.audits.size(), 1u);
    EXPECT_EQ(rig.audits[0].action, RemoteFileHostAuditEvent::Action::upload);
    EXPECT_EQ(rig.audits[0].outcome, RemoteFileHostAuditEvent::Outcome::failed);
    // The audit names the place as the peer asked for it, destination and name joined, not the
    // inbox where the bytes would go.
    EXPECT_EQ(rig.audits[0].path, "/dest/a.txt");
    EXPECT_EQ(rig.audits[0].byteCount, std::optional<std::uint64_t>(3));
    EXPECT_EQ(rig.audits[0].reason, std::optional<std::string>("busy"));
    // Each put has its own task id, so this shows that the audit belongs to the refused put and
    // not to the one being prepared.
    EXPECT_EQ(rig.audits[0].taskID, std::optional<core::Uuid>(again.task));

    // With one preparing, seven receipts fill the eight places: a ninth is busy.
    for (int i = 0; i < 7; ++i) {
        // A new id means no partial, so the put becomes an open receipt straight away and takes a
        // place.
        auto other = put(3);
        other.id = core::Uuid::random();
        other.rel = {"f" + std::to_string(i)};
        deliver(M{M::Put{other}});
        ASSERT_EQ(link->messages().back(), (M{M::Accept{other.id, 0}}));
    }
    auto ninth = put(3);
    ninth.id = core::Uuid::random();
    ninth.rel = {"ninth"};
    deliver(M{M::Put{ninth}});
    EXPECT_EQ(link->messages().back(), (M{M::Reject{ninth.id, Failure::busy()}}));
    EXPECT_EQ(rig.audits.size(), 2u);
    EXPECT_EQ(rig.audits.back().reason, std::optional<std::string>("busy"));
    // The first put finishes its preparation as if nothing had happened: neither refusal has
    // disturbed it.
    rig.clock.advance(9s);
    EXPECT_EQ(link->messages().back(), (M{M::Accept{id, 2}}));
}

// These puts are settled without any bytes being received, which is why all rows can share one id.
// Refusals and folders leave an audit, while a skipped file leaves none.
TEST_F(RemoteFileTaskEngineReceivePutTest, AnswersFoldersAndTakenNames) {
    fs::create_directories(inbox / "folder");
    writeText(inbox / "file", "x");
    start();
    struct Row {
        std::string name;
        RemoteFilePut put;
        M reply;
        bool audited;
    };
    const std::vector<Row> rows{
        {"folder onto a folder", put(0, true, Strategy::keepBoth, "folder"), M{M::Done{id, "folder"}}, true},
        {"folder onto a file", put(0, true, Strategy::keepBoth, "file"), M{M::Reject{id, Failure::exists()}}, true},
        {"file with skip onto a file", put(1, false, Strategy::skip, "file"), M{M::Skipped{id}}, false},
        {"file with overwrite onto a folder", put(1, false, Strategy::overwrite, "folder"),
         M{M::Reject{id, Failure::exists()}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.audits.clear();
        deliver(M{M::Put{row.put}});
        EXPECT_EQ(link->messages().back(), row.reply);
        ASSERT_EQ(rig.audits.size(), row.audited ? 1u : 0u);
    }
    rig.audits.clear();
    // Repeats the first row to look at the fields of its audit. The folder exists already, yet the
    // put counts as an ok mkdir with 0 bytes.
    deliver(M{M::Put{rows[0].put}});
    ASSERT_EQ(rig.audits.size(), 1u);
    EXPECT_EQ(rig.audits[0].action, RemoteFileHostAuditEvent::Action::mkdir);
    EXPECT_EQ(rig.audits[0].outcome, RemoteFileHostAuditEvent::Outcome::ok);
    EXPECT_EQ(rig.audits[0].path, "/dest/folder");
    EXPECT_EQ(rig.audits[0].byteCount, std::optional<std::uint64_t>(0));
}

// A put still in its preparation that the peer fails or cancels is disowned and its partial data goes
// when the preparation ends; a pause or a lost link disowns it only, the partial data kept.
TEST_F(RemoteFileTaskEngineReceivePutTest, APreparationEndedMeanwhileAnswersNothing) {
    struct Row {
        std::string name;
        // Takes the fixture as an argument, so the same lambda works on the engine and link of
        // whichever row is running.
        std::function<void(RemoteFileTaskEngineReceivePutTest&)> interrupt;
        bool filesKept;
    };
    const std::vector<Row> rows{
        {"cancel", [](auto& t) { t.deliver(M{M::Cancel{t.id}}); }, false},
        {"failed", [](auto& t) { t.deliver(M{M::Failed{t.id, Failure::ioError()}}); }, false},
        {"pause", [](auto& t) { t.deliver(M{M::Pause{t.id}}); }, true},
        {"link loss", [](auto& t) { t.rig.run(t.engine->detach()); }, true},
    };
    // Short enough that no keep-alive is due, so the link must stay completely empty.
    rig.configuration.prefixHashDelay = 1s;  // holds the preparation while the peer acts
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        // A new recorder and link for each row let the checks for emptiness speak about this row
        // only.
        rig.legacy = std::make_shared<testing::RecordingLegacyEngine>(rig.runtime.workers());
        start();
        // Has to come after `start`, as it writes into the engine's partials folder.
        leavePartial();
        // Counted before the put, so that a descriptor opened by the preparation and not closed
        // would show.
        const std::size_t descriptors = openDescriptors();
        deliver(M{M::Put{put(3)}});
        // Acts while the delay holds the preparation. The clock is moved only afterwards, so the
        // preparation finds itself disowned when it ends.
        row.interrupt(*this);
        rig.clock.advance(1s);
        EXPECT_TRUE(link->messages().empty());
        EXPECT_TRUE(rig.legacy->received().empty());  // an id being prepared is the engine's own
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(fs::exists(part()), row.filesKept);
        EXPECT_EQ(fs::exists(sidecar()), row.filesKept);
        if (row.filesKept) {
            EXPECT_EQ(readText(part()), "ab");
        }
        rig.run(engine->close());
        fs::remove(part());
        fs::remove(sidecar());
    }
}

// Here the put has been accepted before it is ended, so the file is open and has to be closed at
// once. The rule for the data is the same as during preparation: cancel and failure delete it,
// pause and a lost link keep it.
TEST_F(RemoteFileTaskEngineReceivePutTest, AReceiptEndsWithItsHandleClosed) {
    struct Row {
        std::string name;
        std::function<void(RemoteFileTaskEngineReceivePutTest&)> end;
        bool filesKept;
    };
    const std::vector<Row> rows{
        {"cancel", [](auto& t) { t.deliver(M{M::Cancel{t.id}}); }, false},
        {"failed", [](auto& t) { t.deliver(M{M::Failed{t.id, Failure::ioError()}}); }, false},
        {"pause", [](auto& t) { t.deliver(M{M::Pause{t.id}}); }, true},
        {"link loss", [](auto& t) { t.rig.run(t.engine->detach()); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        link = ScriptedSender::create();
        start();
        leavePartial();
        const std::size_t descriptors = openDescriptors();
        deliver(M{M::Put{put(3)}});
        ASSERT_EQ(link->messages(), (std::vector<M>{M{M::Accept{id, 2}}}));
        row.end(*this);
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(fs::exists(part()), row.filesKept);
        EXPECT_EQ(fs::exists(sidecar()), row.filesKept);
        // `holds` delivers an offer to the engine, and after the detach the engine has no link.
        if (row.name != "link loss") {
            EXPECT_FALSE(holds(id));
        }
        rig.run(engine->close());
        fs::remove(part());
        fs::remove(sidecar());
    }

    // The same put again: the first receipt's file is closed and the second resumes from what it wrote.
    link = ScriptedSender::create();
    start();
    leavePartial();
    const std::size_t descriptors = openDescriptors();
    deliver(M{M::Put{put(3)}});
    // The count with one receipt open. The repeated put must end at the same number, because its
    // new descriptor replaces the old one.
    const std::size_t held = openDescriptors();
    deliver(M{M::Put{put(3)}});
    // No bytes came in between, so both receipts begin at offset 2.
    EXPECT_EQ(link->messages(), (std::vector<M>{M{M::Accept{id, 2}}, M{M::Accept{id, 2}}}));
    EXPECT_EQ(openDescriptors(), held);
    rig.run(engine->close());
    EXPECT_EQ(openDescriptors(), descriptors);
}

// Hashing a long prefix sends nothing by itself, so the peer gets hashing messages until the
// accept. In 5 s there are two, followed by the accept at offset 2.
TEST_F(RemoteFileTaskEngineReceivePutTest, ALongResumeIsKeptAliveOnlyWhenASidecarExists) {
    rig.configuration.prefixHashDelay = 5s;
    start();
    leavePartial();
    deliver(M{M::Put{put(3)}});
    rig.clock.advance(5s);
    EXPECT_EQ(link->messages(), (std::vector<M>{M{M::Hashing{id}}, M{M::Hashing{id}}, M{M::Accept{id, 2}}}));
}

// The keep-alives of a resumed put's preparation: one per interval while it runs, none after it, none
// for a put without a partial file and none once its link is gone.
TEST_F(RemoteFileTaskEngineReceivePutTest, KeepAlivesFollowTheBodyAndTheirLink) {
    struct Row {
        std::string name;
        bool resumable;
        core::Duration preparation;
        bool replaceLink;
        std::size_t expected;
    };
    // The messages come at a steady interval: none fits into 1.5 s and two fit into 4.5 s. A put
    // without a partial has nothing to hash, so the same long setting yields none.
    const std::vector<Row> rows{
        {"a preparation shorter than the interval", true, 1500ms, false, 0},
        {"one of 4.5 s", true, 4500ms, false, 2},
        {"no partial file", false, 4500ms, false, 0},
        {"link replaced", true, 4500ms, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig.configuration.prefixHashDelay = row.preparation;
        link = ScriptedSender::create();
        start();
        if (row.resumable) leavePartial();
        deliver(M{M::Put{put(3)}});
        auto next = ScriptedSender::create();
        // Attaches the new link without a detach before it. The preparation belongs to the old
        // link, so neither of the two may get a keep-alive.
        if (row.replaceLink) rig.run(engine->attach(next->sender()));
        rig.clock.advance(row.preparation);
        // Long enough for several more intervals, so a timer that outlived the preparation would
        // give itself away.
        rig.clock.advance(10s);  // nothing after the preparation
        std::vector<M> hashing;
        for (const auto& m : link->messages())
            if (std::holds_alternative<M::Hashing>(m.value)) hashing.push_back(m);
        // Builds the expected number of equal messages, which checks the count and the id in one
        // comparison.
        EXPECT_EQ(hashing, std::vector<M>(row.expected, M{M::Hashing{id}}));
        for (const auto& m : next->messages()) EXPECT_FALSE(std::holds_alternative<M::Hashing>(m.value));
        // The engine is closed before its files are removed, so the next row starts with no
        // receipt and no partial.
        rig.run(engine->close());
        fs::remove(part());
        fs::remove(sidecar());
    }
}

}  // namespace
}  // namespace lumorra::protocol
