/*
 * Checks GhosttyAutomationAdmission, which decides whether a set of target processes may be
 * addressed now, using one locked state file per target. A decision is Admitted, Liveness, Busy or
 * Refused. The first two hold the locks until `finish` records an outcome or the admission is
 * destroyed, and the state left in the file governs the next decision. Most tests pass `now` as a
 * number and pace lock waits with a manual clock, so the two times move independently. The last
 * fixture uses the real clock and runs this same binary as a child, to have the lock held by
 * another process.
 */
#include "LumorraRemoteMac/automation/GhosttyAutomationAdmission.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/app/FakeProcessTable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Admission = GhosttyAutomationAdmission;
using Target = Admission::Target;
using Outcome = Admission::Outcome;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;

// Process id, start seconds and start microseconds. The start time tells a process from a later
// one that gets the same id.
const Target kTarget{812, 1'700'000'000, 250'000};
// The larger id has the smaller file name, since names sort as text. The tests on claiming order
// rely on this.
const Target kOther{1000, 1'700'000'100, 0};
// The target the child process of the cross-process test claims.
const Target kShared{4242, 1'700'000'000, 5};
constexpr double kNow = 1'800'000'000;

// A file that cannot be opened reads as empty, so an empty result alone does not prove that the
// file exists.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Leaves the access time alone and drops the fraction of the second. The tests use it to place a
// file's last write in the past.
void setModified(const fs::path& path, double seconds) {
    const struct ::timespec times[2] = {{0, UTIME_OMIT},
                                        {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The file's JSON, with the padding checked.
nlohmann::json stateOf(const fs::path& path) {
    const std::string text = contents(path);
    // The state is filled up with spaces to a fixed size, whatever its numbers are. A text of
    // nothing but spaces becomes empty below, and parse then throws.
    EXPECT_EQ(text.size(), Admission::stateFileBytes);
    const auto end = text.find_last_not_of(' ');
    return nlohmann::json::parse(text.substr(0, end == std::string::npos ? 0 : end + 1));
}

// Whether a lock on the file can be had now: nobody holds it.
bool isUnlocked(const fs::path& path) {
    // A lock made by flock belongs to the open file description, so opening the file anew meets a
    // lock held by this same process too. A file that cannot be opened counts as unlocked, and
    // closing gives back the lock the check itself took.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A lock taken on a file description of its own, as another decider's would be.
struct HeldLock {
    // Makes the file if needed but not its folder, which the test has to create first.
    explicit HeldLock(const fs::path& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // This is the only descriptor of its file description, so closing it releases the lock.
    ~HeldLock() { ::close(fd); }
    int fd;
};

class GhosttyAutomationAdmissionTest : public ::testing::Test {
protected:
    fs::path directory() const { return Admission::interactiveDirectory(paths); }
    fs::path fileOf(const Target& target) const { return directory() / target.fileName(); }

    // Begins a decision without waiting for it. The caller moves `clock` to let the lock wait go
    // on, while `now`, which the back-off is measured against, stays as passed.
    TestTask<Admission::Decision> start(std::vector<Target> targets, double now, double lockWait, bool allowLiveness,
                                        std::optional<fs::path> folder = std::nullopt) {
        return TestTask<Admission::Decision>(
            runtime.main(), Admission::decide(std::move(targets), folder.value_or(directory()), now, lockWait,
                                              allowLiveness, runtime.blocking(), clock));
    }
    // Uses a lock wait of zero, so the decision has to be complete once the clock is idle, with no
    // time passing. The Refused fallback only gives the caller a value after the failure has been
    // recorded.
    Admission::Decision decide(std::vector<Target> targets, double now, bool allowLiveness = false,
                               std::optional<fs::path> folder = std::nullopt) {
        auto task = start(std::move(targets), now, 0, allowLiveness, std::move(folder));
        clock.runUntilIdle();
        EXPECT_TRUE(task.done());
        return task.done() ? std::move(task.value()) : Admission::Decision{Admission::Refused{}};
    }
    // The decision's admission, finished with `outcome`; fails the test for any other decision.
    template <class Kind>
    void expectAndFinish(Admission::Decision decision, Outcome outcome) {
        // The decision was passed by value, so its locks are gone when this returns and the next
        // decision on the same target cannot be held up by them.
        auto* granted = std::get_if<Kind>(&decision);
        ASSERT_NE(granted, nullptr) << "decision " << decision.index();
        granted->admission.finish(outcome);
    }
    static bool isRefused(const Admission::Decision& decision) {
        return std::holds_alternative<Admission::Refused>(decision);
    }

    lumorra::testing::TemporaryHome home;
    platform::PlatformPaths paths{home.path(), home.sharedRoot(), home.temporaryRoot()};
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
};

TEST_F(GhosttyAutomationAdmissionTest, FirstDecisionIsAdmittedAndAResponsiveOutcomeClearsIt) {
    auto decision = decide({kTarget}, kNow);
    ASSERT_TRUE(std::holds_alternative<Admission::Admitted>(decision));
    // The decision itself writes the first attempt and a retry 60 seconds on, before the outcome
    // is known. A decider that ends without reporting therefore leaves the back-off in place.
    EXPECT_EQ(stateOf(fileOf(kTarget)), (nlohmann::json{{"attempts", 1}, {"retryAt", kNow + 60}}));
    struct ::stat status {};
    ASSERT_EQ(::stat(fileOf(kTarget).c_str(), &status), 0);
    // The mask removes the file type and keeps the permission bits: access for the owner alone, on
    // the file and on its folder.
    EXPECT_EQ(status.st_mode & 07777, 0600);
    ASSERT_EQ(::stat(directory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700);
    EXPECT_FALSE(isUnlocked(fileOf(kTarget)));

    // Releases the lock at once, although `decision` still exists.
    std::get<Admission::Admitted>(decision).admission.finish(Outcome::responsive);
    EXPECT_EQ(stateOf(fileOf(kTarget)), (nlohmann::json{{"attempts", 0}, {"retryAt", 0}}));
    EXPECT_TRUE(isUnlocked(fileOf(kTarget)));
}

TEST_F(GhosttyAutomationAdmissionTest, BackOffAdmitsOnlyPacedLivenessProbes) {
    expectAndFinish<Admission::Admitted>(decide({kTarget}, kNow), Outcome::uncertain);
    // Kept to show that a refusal writes nothing.
    const std::string backedOff = contents(fileOf(kTarget));

    EXPECT_TRUE(isRefused(decide({kTarget}, kNow + 30)));
    EXPECT_EQ(contents(fileOf(kTarget)), backedOff);
    EXPECT_TRUE(isUnlocked(fileOf(kTarget)));

    // Inside the back-off a probe is granted only to a caller that allows it. It has counters of
    // its own and leaves `attempts` and `retryAt` as they were.
    expectAndFinish<Admission::Liveness>(decide({kTarget}, kNow + 30, true), Outcome::uncertain);
    EXPECT_EQ(stateOf(fileOf(kTarget)), (nlohmann::json{{"attempts", 1}, {"retryAt", kNow + 60}, {"liveFailures", 1},
                                                         {"liveAt", kNow + 30}}));
    // Three seconds after the probe at 30 is too soon; the one at 36, six seconds after it, is
    // granted.
    EXPECT_TRUE(isRefused(decide({kTarget}, kNow + 33, true)));
    expectAndFinish<Admission::Liveness>(decide({kTarget}, kNow + 36, true), Outcome::uncertain);
    EXPECT_EQ(stateOf(fileOf(kTarget))["liveFailures"], 2);

    // An admission after the back-off keeps the liveness counters.
    expectAndFinish<Admission::Admitted>(decide({kTarget}, kNow + 60), Outcome::uncertain);
    EXPECT_EQ(stateOf(fileOf(kTarget)), (nlohmann::json{{"attempts", 2}, {"retryAt", kNow + 360}, {"liveFailures", 2},
                                                         {"liveAt", kNow + 36}}));

    // A responsive liveness probe clears everything.
    expectAndFinish<Admission::Liveness>(decide({kTarget}, kNow + 100, true), Outcome::responsive);
    expectAndFinish<Admission::Admitted>(decide({kTarget}, kNow + 100), Outcome::responsive);
}

TEST_F(GhosttyAutomationAdmissionTest, TenLivenessProbesWithoutAnAnswerEndTheProbing) {
    // Done for its side effect: it creates the folder that the next line writes into.
    expectAndFinish<Admission::Admitted>(decide({kTarget}, kNow), Outcome::responsive);
    // The retry time lies beyond the moments used here, so probes are the only way in. The text is
    // not padded, and such a shorter file is still read.
    writeFile(fileOf(kTarget), R"({"attempts":3,"retryAt":1900000000,"probes":6})");
    double now = kNow;
    // Steps by exactly the interval, the shortest spacing that has to be granted.
    for (int grant = 1; grant <= 10; ++grant, now += Admission::livenessInterval)
        expectAndFinish<Admission::Liveness>(decide({kTarget}, now, true), Outcome::uncertain);
    EXPECT_EQ(stateOf(fileOf(kTarget))["liveFailures"], 10);
    // Another 600 seconds do not help: the probes ended by count, not because they came too close
    // together.
    EXPECT_TRUE(isRefused(decide({kTarget}, now + 600, true)));
}

TEST_F(GhosttyAutomationAdmissionTest, BackOffGrowsOverConsecutiveFailures) {
    std::vector<double> backOffs;
    double now = kNow;
    for (int failure = 0; failure < 10; ++failure) {
        // Each round decides at the very second the previous back-off ends, so one failure follows
        // another without a gap.
        expectAndFinish<Admission::Admitted>(decide({kTarget}, now), Outcome::uncertain);
        const double retryAt = stateOf(fileOf(kTarget))["retryAt"].get<double>();
        backOffs.push_back(retryAt - now);
        // One second early is refused. The refusal does not write, so the next round starts from
        // the same state.
        EXPECT_TRUE(isRefused(decide({kTarget}, retryAt - 1)));
        now = retryAt;
    }
    // The first three waits are 60, 300 and 1800. From there each doubles until the cap of a day:
    // after 57600 would come 115200, which becomes 86400.
    EXPECT_EQ(backOffs, (std::vector<double>{60, 300, 1800, 3600, 7200, 14400, 28800, 57600, 86400, 86400}));
    // `probes` counts the failures after the third: 10 - 3 = 7.
    EXPECT_EQ(stateOf(fileOf(kTarget))["probes"], 7);
}

TEST_F(GhosttyAutomationAdmissionTest, NotSentLeavesTheFileExactlyAsItWas) {
    const struct {
        const char* name;
        std::optional<std::string> content;  // none: a file the first decision makes
    } cases[] = {
        {"new", std::nullopt},
        {"empty", ""},
        {"earlier state", R"({"attempts":1,"retryAt":1700000000.5,"liveFailures":3})"},
        {"damaged long ago", "{}"},
    };
    // Nothing was sent, so the attempt must not count: the content written by the decision has to
    // be taken back. The modification time must return too, since the wait for a damaged file is
    // counted from it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory());
        if (c.content) {
            fs::create_directories(directory());
            writeFile(fileOf(kTarget), *c.content);
            // An hour before the decision, well past the 300 seconds for which the damaged case
            // would be refused.
            setModified(fileOf(kTarget), kNow - 3600);
        }
        struct ::stat prior {};
        if (c.content) {
            ASSERT_EQ(::stat(fileOf(kTarget).c_str(), &prior), 0);
        }
        expectAndFinish<Admission::Admitted>(decide({kTarget}, kNow), Outcome::notSent);
        // A file the decision made was empty before it.
        EXPECT_EQ(contents(fileOf(kTarget)), c.content.value_or(""));
        // A file made by the decision has no earlier time to compare with.
        if (!c.content) continue;
        struct ::stat after {};
        ASSERT_EQ(::stat(fileOf(kTarget).c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, prior.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, prior.st_mtim.tv_nsec);
    }
}

TEST_F(GhosttyAutomationAdmissionTest, DamagedFilesBlockUntilFiveMinutesAfterTheirLastWrite) {
    // The JSON text is 26 characters long and is a valid state, so with the spaces the file has
    // 2000 bytes and its length alone makes it damaged.
    const std::string longFile = std::string(R"({"attempts":0,"retryAt":0})") + std::string(2000 - 26, ' ');
    // The others lack the members, hold an attempt count of 7 or a negative probe count, or are no
    // JSON.
    for (const std::string& content : {longFile, std::string("{}"), std::string(R"({"attempts":7,"retryAt":0})"),
                                       std::string(R"({"attempts":1,"retryAt":0,"probes":-1})"), std::string("not json")}) {
        SCOPED_TRACE(content.substr(0, 40));
        fs::create_directories(directory());
        writeFile(fileOf(kTarget), content);
        const double written = kNow - 100;
        setModified(fileOf(kTarget), written);

        // Refused at 299 seconds and admitted at 300. The refusal must not repair or touch the
        // file, because a new write time would start the wait again.
        EXPECT_TRUE(isRefused(decide({kTarget}, written + 299)));
        EXPECT_EQ(contents(fileOf(kTarget)), content);
        expectAndFinish<Admission::Admitted>(decide({kTarget}, written + 300), Outcome::uncertain);
        // After damage the history is unknown, and the admission counts as the third attempt: the
        // next wait is 1800 seconds and not the 60 of a new file.
        EXPECT_EQ(stateOf(fileOf(kTarget)),
                  (nlohmann::json{{"attempts", 3}, {"retryAt", written + 300 + 1800}, {"probes", 0}}));
    }
}

TEST_F(GhosttyAutomationAdmissionTest, EachTargetIsClaimedOnceInFileNameOrder) {
    // The target named twice has to be claimed once, as a second lock on its file would collide
    // with the first.
    auto decision = decide({kTarget, kOther, kTarget}, kNow);
    ASSERT_TRUE(std::holds_alternative<Admission::Admitted>(decision));
    const auto& claims = std::get<Admission::Admitted>(decision).admission.claims();
    ASSERT_EQ(claims.size(), 2u);
    // "1000-..." sorts before "812-...".
    EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(claims[0].fd)), fileOf(kOther));
    EXPECT_EQ(fs::read_symlink("/proc/self/fd/" + std::to_string(claims[1].fd)), fileOf(kTarget));
    EXPECT_EQ(stateOf(fileOf(kTarget))["attempts"], 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 2);
}

TEST_F(GhosttyAutomationAdmissionTest, InvalidRequestsAndFilesThatAreNotOursAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The requests up to the folder check are refused for their values: no targets, a time that is
    // not finite, an id or start second of zero or less, or microseconds above 999999.
    EXPECT_TRUE(isRefused(decide({}, kNow)));
    EXPECT_TRUE(isRefused(decide({kTarget}, nan)));
    EXPECT_TRUE(isRefused(decide({kTarget}, std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(isRefused(decide({{0, 1, 0}}, kNow)));
    EXPECT_TRUE(isRefused(decide({{-5, 1, 0}}, kNow)));
    EXPECT_TRUE(isRefused(decide({{812, 0, 0}}, kNow)));
    EXPECT_TRUE(isRefused(decide({kOther, {812, 1, 1'000'000}}, kNow)));
    // The checks come before any file work. Even the list that begins with a valid target has
    // created nothing.
    EXPECT_FALSE(fs::exists(directory()));

    // A folder that cannot be made: a file stands where its parent would be.
    writeFile(home.path() / "blocker", "x");
    EXPECT_TRUE(isRefused(decide({kTarget}, kNow, false, home.path() / "blocker" / "admission")));

    fs::create_directories(directory());
    const fs::path userFile = home.path() / "notes.txt";
    writeFile(userFile, "keep me");
    // A link in the place of the state file must not be followed, or the state would be written
    // over the user's notes.
    fs::create_symlink(userFile, fileOf(kTarget));
    EXPECT_TRUE(isRefused(decide({kTarget}, kNow)));
    EXPECT_EQ(contents(userFile), "keep me");

    // A dangling link: nothing is created where it points.
    fs::remove(fileOf(kTarget));
    fs::create_symlink(home.path() / "elsewhere", fileOf(kTarget));
    EXPECT_TRUE(isRefused(decide({kTarget}, kNow)));
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));

    fs::remove(fileOf(kTarget));
    // A hard link opens like an ordinary file and shares its content with the notes, so refusing
    // symbolic links would not be enough here.
    fs::create_hard_link(userFile, fileOf(kTarget));
    // The other target's file is claimed first and given back untouched.
    EXPECT_TRUE(isRefused(decide({kOther, kTarget}, kNow)));
    EXPECT_EQ(contents(userFile), "keep me");
    EXPECT_EQ(contents(fileOf(kOther)), "");
    EXPECT_TRUE(isUnlocked(fileOf(kOther)));
}

TEST_F(GhosttyAutomationAdmissionTest, ALockHeldElsewhereIsPolledUntilTheDeadline) {
    fs::create_directories(directory());
    {
        HeldLock other(fileOf(kTarget));
        // kOther is free and claimed first, then the decision waits for kTarget while holding it.
        auto task = start({kOther, kTarget}, kNow, 2, false);
        clock.runUntilIdle();
        // At 1950 ms the decision is still trying; at exactly 2000 ms it gives up as Busy.
        clock.advance(1950ms);
        EXPECT_FALSE(task.done());
        clock.advance(50ms);
        ASSERT_TRUE(task.done());
        EXPECT_TRUE(std::holds_alternative<Admission::Busy>(task.value()));
        // No timer may be left behind, and the claim on kOther has been undone.
        EXPECT_EQ(clock.pendingWaits(), 0u);
        EXPECT_TRUE(isUnlocked(fileOf(kOther)));
        EXPECT_EQ(contents(fileOf(kOther)), "");
    }
    {
        // lockWait 0: one attempt.
        HeldLock other(fileOf(kTarget));
        auto task = start({kTarget}, kNow, 0, false);
        clock.runUntilIdle();
        ASSERT_TRUE(task.done());
        EXPECT_TRUE(std::holds_alternative<Admission::Busy>(task.value()));
    }
    // Held through a pointer so that the lock can be released in the middle of the wait.
    auto other = std::make_unique<HeldLock>(fileOf(kTarget));
    auto task = start({kTarget}, kNow, 2, false);
    clock.advance(1s);
    other.reset();
    // The lock was released at 1 second, and a retry within the next 50 ms picks it up, well
    // before the deadline of 2 seconds.
    clock.advance(50ms);
    ASSERT_TRUE(task.done());
    expectAndFinish<Admission::Admitted>(std::move(task.value()), Outcome::responsive);
}

TEST_F(GhosttyAutomationAdmissionTest, InteractiveAndObservationAdmissionsAreIndependent) {
    auto interactive = decide({kTarget}, kNow);
    ASSERT_TRUE(std::holds_alternative<Admission::Admitted>(interactive));
    EXPECT_EQ(Admission::observationDirectory(paths), directory() / "observation");
    // Decided while the interactive lock on the same target is still held. The folders differ and
    // so do the files, so this is neither Busy nor in back-off.
    auto observation = decide({kTarget}, kNow, false, Admission::observationDirectory(paths));
    expectAndFinish<Admission::Admitted>(std::move(observation), Outcome::responsive);
    std::get<Admission::Admitted>(interactive).admission.finish(Outcome::uncertain);
    // The interactive side is now backed off until 60, yet one second later observation is
    // admitted.
    expectAndFinish<Admission::Admitted>(decide({kTarget}, kNow + 1, false, Admission::observationDirectory(paths)),
                                         Outcome::responsive);
}

TEST_F(GhosttyAutomationAdmissionTest, ReleasingAnAdmissionKeepsTheDecisionsState) {
    {
        // Destroyed at the end of the block without a `finish`. The lock goes, but the attempt
        // stays counted as it was written.
        auto decision = decide({kTarget}, kNow);
        ASSERT_TRUE(std::holds_alternative<Admission::Admitted>(decision));
    }
    EXPECT_TRUE(isUnlocked(fileOf(kTarget)));
    EXPECT_EQ(stateOf(fileOf(kTarget))["attempts"], 1);
}

TEST(GhosttyAutomationAdmissionTargets, RunningTargetsAreThisUsersGhosttyProcessesAndNeverPartial) {
    using lumorra::testing::FakeProcess;
    lumorra::testing::FakeProcessTable table;
    // Derives the start time from the id, so a mixed-up record would show in the result: process
    // 30 starts at 1'700'000'030.
    const auto ghostty = [](std::int32_t pid, uid_t user, std::string path = "/usr/bin/ghostty") {
        return FakeProcess{.record = platform::ProcessRecord{.pid = pid, .startSeconds = 1'700'000'000 + pid,
                                                             .startMicroseconds = 7},
                           .executablePath = std::move(path), .user = user};
    };
    // Listed out of numeric order on purpose: the result has to keep this order, 30 before 10.
    table.listed = {30, 10, 20, 40, 50};
    table.processes[30] = ghostty(30, ::geteuid());
    table.processes[10] = ghostty(10, ::geteuid(), "/opt/ghostty/bin/ghostty");
    // Left out for its user, while 40 is left out for its file name, which merely begins with the
    // right word.
    table.processes[20] = ghostty(20, ::geteuid() + 1);
    table.processes[40] = ghostty(40, ::geteuid(), "/usr/bin/ghostty-helper");
    table.processes[50] = FakeProcess{.name = "ghostty"};  // no executable to read: not Ghostty's

    EXPECT_EQ(Admission::runningTargets(table),
              (std::vector<Target>{{30, 1'700'000'030, 7}, {10, 1'700'000'010, 7}}));
    EXPECT_EQ(Admission::identity(30, table), (Target{30, 1'700'000'030, 7}));
    EXPECT_EQ(Admission::identity(0, table), std::nullopt);

    // The path still says Ghostty, but without a record there is no start time. The whole answer
    // is then withheld, because a list with just 30 would look complete.
    table.processes[10].record.reset();
    EXPECT_EQ(Admission::runningTargets(table), std::nullopt);
    // No match at all also gives nullopt and not an empty list.
    table.listed = {20, 40};
    EXPECT_EQ(Admission::runningTargets(table), std::nullopt);

    // The live table identifies this process with the start time the kernel gives.
    const auto self = Admission::identity(::getpid());
    ASSERT_TRUE(self);
    EXPECT_GT(self->seconds, 1'600'000'000u);
    EXPECT_LT(self->microseconds, 1'000'000u);
    EXPECT_EQ(Admission::identity(::getpid()), self);
}

// The child of the cross-process test: it claims the shared target under its HOME, says "locked" and
// holds the lock until its input says "release". Runs only when started by that test.
TEST(GhosttyAutomationAdmissionChild, DISABLED_HoldsTheLockUntilReleased) {
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Asks for the folder without giving paths, so it follows the home the parent set for this
    // process. The lock wait is zero because nobody else should hold the lock yet.
    TestTask<Admission::Decision> task(runtime.main(), Admission::decide({kShared}, Admission::interactiveDirectory(),
                                                                         now, 0, false, runtime.blocking(), clock));
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    auto* admitted = std::get_if<Admission::Admitted>(&task.value());
    ASSERT_NE(admitted, nullptr);
    // The newline in front puts the word on a line of its own after GoogleTest's output, and endl
    // flushes it so that the waiting parent sees it.
    std::cout << "\nlocked" << std::endl;
    std::string line;
    // Also ends when the input closes, so the child does not hang if the parent goes away.
    while (std::getline(std::cin, line) && line != "release") {
    }
    admitted->admission.finish(Outcome::responsive);
}

class GhosttyAutomationAdmissionProcessTest : public ::testing::Test {
protected:
    // A child that holds the shared target's lock.
    std::unique_ptr<lumorra::testing::ChildProcess> startHolder() {
        lumorra::testing::ChildProcess::Options options;
        options.home = home.path().string();
        // Starts this same binary. The child test is disabled in ordinary runs, so it needs the
        // flag, and the filter keeps the other tests from running there.
        auto child = std::make_unique<lumorra::testing::ChildProcess>(
            fs::read_symlink("/proc/self/exe").string(),
            std::vector<std::string>{"--gtest_also_run_disabled_tests",
                                     "--gtest_filter=GhosttyAutomationAdmissionChild.*"},
            options);
        // Skips GoogleTest's own lines until the child reports the lock. If the output ends first,
        // the child failed, and its error text is added to the failure.
        for (auto line = child->readLine(); line; line = child->readLine())
            if (*line == "locked") return child;
        ADD_FAILURE() << "the child never took the lock: " << child->readErrorToEnd();
        return child;
    }

    // Decides on the real clock, driving the main context until the decision is made.
    Admission::Decision decide(double lockWait, const std::function<void()>& whileWaiting = {}) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        TestTask<Admission::Decision> task(runtime.main(),
                                           Admission::decide({kShared}, Admission::interactiveDirectory(), now,
                                                             lockWait, false, runtime.blocking(), core::systemClock()));
        // Runs once the decision has been set up, so a test can change the outside conditions
        // during the lock wait.
        if (whileWaiting) whileWaiting();
        // A bound on the real time, so a decision that never comes fails the test instead of
        // hanging it. The loop below returns every 100 ms at the latest to look at the limit.
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!task.done() && std::chrono::steady_clock::now() < giveUp) runtime.mainContext().run_one_for(100ms);
        EXPECT_TRUE(task.done());
        return task.done() ? std::move(task.value()) : Admission::Decision{Admission::Refused{}};
    }

    // This process and the child both look up the interactive folder without paths. They compete
    // for one file only if they see the same home.
    lumorra::testing::TemporaryHome home;
    core::Runtime runtime{1, 1};
};

TEST_F(GhosttyAutomationAdmissionProcessTest, AnotherProcessHoldingTheLockMakesTheDecisionBusy) {
    auto child = startHolder();
    const auto started = std::chrono::steady_clock::now();
    const auto decision = decide(2);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(std::holds_alternative<Admission::Busy>(decision));
    // Leaves a little room below the 2 seconds of the lock wait; the upper limit is wide for the
    // sake of slow machines.
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 20s);
    child->write("release\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(GhosttyAutomationAdmissionProcessTest, ALockGivenBackWhileWaitingIsTaken) {
    auto child = startHolder();
    // The child's responsive outcome clears the state, so the waiting decision is admitted from zero.
    auto decision = decide(30, [&] { child->write("release\n"); });
    auto* admitted = std::get_if<Admission::Admitted>(&decision);
    ASSERT_NE(admitted, nullptr);
    // The child's own admission had written 1 as well. Being admitted with 1 again shows that the
    // state was read after the lock was taken: the earlier state would have meant a back-off.
    EXPECT_EQ(stateOf(Admission::interactiveDirectory() / kShared.fileName())["attempts"], 1);
    admitted->admission.finish(Outcome::responsive);
    EXPECT_EQ(child->wait(), 0);
}

}  // namespace
}  // namespace lumorra::host
