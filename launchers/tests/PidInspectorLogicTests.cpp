#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "inspector/PidInspector.h"

namespace lumorra::launchers {
namespace {

// A process source whose answers the test scripts, read after read.
class ScriptedSource final : public ProcessSource {
public:
    struct Process {
        std::deque<ProcessInfo> infos;  // one per read; the last one repeats
        int infoError = 0;
        std::deque<pid_t> sessions;     // likewise
        int sessionError = 0;
        int tokenError = 0;
    };

    uid_t realUid() override { return uid; }
    uid_t effectiveUid() override { return effective; }
    gid_t realGid() override { return 1000; }
    gid_t effectiveGid() override { return 1000; }
    pid_t ownSession() override { return 99; }

    int info(pid_t pid, ProcessInfo& out) override {
        Process& p = processes[pid];
        if (p.infoError != 0) return p.infoError;
        if (p.infos.empty()) return ESRCH;
        out = p.infos.front();
        if (p.infos.size() > 1) p.infos.pop_front();
        return 0;
    }
    int session(pid_t pid, pid_t& out) override {
        Process& p = processes[pid];
        if (p.sessionError != 0) return p.sessionError;
        if (p.sessions.empty()) return ESRCH;
        out = p.sessions.front();
        if (p.sessions.size() > 1) p.sessions.pop_front();
        return 0;
    }
    int token(pid_t pid, uint32_t (&out)[tokenWords]) override {
        const Process& p = processes[pid];
        if (p.tokenError != 0) return p.tokenError;
        for (uint32_t& word : out) word = 0;
        out[tokenEuidWord] = uid;
        out[tokenPidWord] = static_cast<uint32_t>(pid);
        out[tokenWords - 1] = 77;
        return 0;
    }
    long processCount() override { return count; }
    long listProcesses(pid_t* pids, long room) override {
        long n = 0;
        for (const pid_t pid : listing) {
            if (n == room) break;
            pids[n++] = pid;
        }
        return n;
    }
    int sendSignal(pid_t pid, uint64_t sec, uint64_t usec, uint32_t lastTokenWord, int signal) override {
        sent.push_back(signal);
        return 0;
    }
    int peer(uid_t&, gid_t&) override { return ENOTCONN; }

    // A live process of ours in session `sid`, born at 100 s.
    void add(pid_t pid, pid_t sid) {
        ProcessInfo info;
        info.pid = static_cast<uint32_t>(pid);
        info.uid = uid;
        info.birthSec = 100;
        processes[pid].infos = {info};
        processes[pid].sessions = {sid};
        listing.push_back(pid);
        count = static_cast<long>(listing.size());
    }

    uid_t uid = 1000;
    uid_t effective = 1000;
    long count = 0;
    std::vector<pid_t> listing;
    std::map<pid_t, Process> processes;
    std::vector<int> sent;
};

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result run(ScriptedSource& source, std::vector<std::string> words) {
    words.insert(words.begin(), "pid-inspector");
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0;
    size_t errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    const int status = runPidInspector(static_cast<int>(words.size()), argv.data(), source, out, err);
    fclose(out);
    fclose(err);
    Result result{status, std::string(outText, outSize), std::string(errText, errSize)};
    free(outText);
    free(errText);
    return result;
}

std::vector<std::string> signalWords(pid_t sid, pid_t pid, const std::string& sig) {
    return {"signal", std::to_string(sid), std::to_string(pid), "100", "0", sig, "0", "1000", "0", "0", "0",
            std::to_string(pid), "0", "77"};
}

TEST(PidInspectorLogicTest, AStartTimeThatChangesBetweenTheReadsIsStale) {
    ScriptedSource source;
    source.add(10, 5);
    ProcessInfo reborn = source.processes[10].infos.front();
    reborn.birthUsec = 1;
    source.processes[10].infos.push_back(reborn);
    EXPECT_EQ(run(source, {"inspect", "10"}).out, "{\"error\":70}\n");
}

TEST(PidInspectorLogicTest, ASessionThatChangesBetweenTheReadsIsStale) {
    ScriptedSource source;
    source.add(10, 5);
    source.processes[10].sessions = {5, 6};
    const Result result = run(source, {"inspect", "10"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "{\"error\":70}\n");
}

TEST(PidInspectorLogicTest, ListReportsGoneMembersAndGapsAndLeavesMoversOut) {
    ScriptedSource source;
    source.add(1, 5);   // below 2: never looked at
    source.add(10, 5);
    source.add(11, 5);  // gone at its identity read
    source.processes[11].infos.clear();
    source.add(12, 5);  // in the session at the lookup, in another one at the identity read
    source.processes[12].sessions = {5, 6};
    source.add(13, 7);  // another session
    source.add(14, 5);  // gone before its lookup: silently absent
    source.processes[14].sessionError = ESRCH;
    Result result = run(source, {"list", "5"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\"members\":[{\"pid\":10,\"ppid\":0,\"pgid\":0,\"sid\":5,\"uid\":1000,\"status\":0,\"birthSec\":100,"
              "\"birthUsec\":0,\"tokenError\":0,\"audit\":[0,1000,0,0,0,10,0,77]},{\"pid\":11,\"error\":3}],"
              "\"complete\":true}\n");

    source.add(15, 5);
    source.processes[15].sessionError = EACCES;
    result = run(source, {"list", "5"});
    EXPECT_TRUE(result.out.ends_with("],\"complete\":false}\n")) << result.out;
}

TEST(PidInspectorLogicTest, ListRefusesCountsOutOfRangeAndACutListing) {
    ScriptedSource source;
    source.count = 0;
    EXPECT_EQ(run(source, {"list", "5"}).status, 66);
    source.count = 261633;
    EXPECT_EQ(run(source, {"list", "5"}).status, 66);
    // The listing fills the whole room of count + 512: it may have been cut.
    source.add(10, 5);
    source.listing.assign(513, 10);
    source.count = 1;
    const Result cut = run(source, {"list", "5"});
    EXPECT_EQ(cut.status, 68);
    EXPECT_EQ(cut.out, "");
}

TEST(PidInspectorLogicTest, AProcessWithoutReadableTokenIsNotSignalled) {
    ScriptedSource source;
    source.add(10, 5);
    source.processes[10].tokenError = EPERM;
    const Result result = run(source, signalWords(5, 10, "15"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "{\"pid\":10,\"signal\":15,\"error\":45}\n");
    EXPECT_TRUE(source.sent.empty());
}

TEST(PidInspectorLogicTest, TheTokenCheckComesBeforeTheMissingTokenAndTheWireNumberIsEchoed) {
    ScriptedSource source;
    source.add(10, 5);
    source.processes[10].tokenError = EPERM;
    std::vector<std::string> words = signalWords(5, 10, "17");
    words[11] = "11";  // a token naming another pid
    EXPECT_EQ(run(source, words).out, "{\"pid\":10,\"signal\":17,\"error\":70}\n");

    source.processes[10].tokenError = 0;
    EXPECT_EQ(run(source, signalWords(5, 10, "17")).out, "{\"pid\":10,\"signal\":17,\"error\":0}\n");
    EXPECT_EQ(run(source, signalWords(5, 10, "19")).out, "{\"pid\":10,\"signal\":19,\"error\":0}\n");
    EXPECT_EQ(source.sent, (std::vector<int>{SIGSTOP, SIGCONT}));
}

TEST(PidInspectorLogicTest, DifferingRealAndEffectiveIdsAreRefused) {
    ScriptedSource source;
    source.effective = 0;
    const Result result = run(source, {"inspect", "10"});
    EXPECT_EQ(result.status, 77);
    EXPECT_EQ(result.out + result.err, "");
}

}  // namespace
}  // namespace lumorra::launchers
