// Linked into every test program: the program gets a TMPDIR of its own, a fresh folder in the TMPDIR it
// was started with, before anything reads it. What the program's tests write there (the traces the
// product's process-wide writers keep) and what the programs they start write there (sockets, traces, a
// sound server's folder) all land in it, and it goes when the program ends, however it ends, with the test
// homes the program made beside it: the user's TMPDIR is left as it was found.
//
// A test program started by another one (this program again, a death test's child) keeps the TMPDIR its
// starter gave it: that folder is its starter's to remove. A starter that wants the child to have a folder
// of its own sets LUMORRA_TEST_PROGRAM_TMPDIR empty.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LumorraCore/testing/RemoveTree.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

// Set in the environment of everything a test program starts, to the folder it made.
constexpr const char* kOwnFolderVariable = "LUMORRA_TEST_PROGRAM_TMPDIR";

// The remover, a process of its own outside the program's session and process tree (so that neither a
// terminal's ^C nor ctest's kill of a timed-out test reaches it). It reads descriptor 3 to its end, which
// comes when the program has gone, however it went: the test homes the program made in the TMPDIR it was
// started with ("+home" and "-home" lines). If the program's own folder is still there then, the program did
// not end by itself: it removes the homes still there and the folder, opening up folders a test left without
// permissions. A shell, so that no fork of a program that may already run threads is needed.
constexpr const char* kRemover =
    "(awk '/^[+]/ { live[substr($0, 2)] = 1; next } /^-/ { delete live[substr($0, 2)] }"
    " END { for (home in live) print home }' <&3 |"
    " { while IFS= read -r home; do [ -e \"$1\" ] && { chmod -R u+rwx \"$home\"; rm -rf \"$home\"; }; done;"
    " [ -e \"$1\" ] && { chmod -R u+rwx \"$1\"; rm -rf \"$1\"; }; }) </dev/null >/dev/null 2>&1 &";

class ProgramTemporaryFolder {
public:
    ProgramTemporaryFolder() {
        if (const char* given = std::getenv(kOwnFolderVariable); given && *given) return;
        const char* started = std::getenv("TMPDIR");
        const std::string outer = started && *started == '/' ? started : "/tmp";
        std::string pattern = (std::filesystem::path(outer) / "t-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "test program: no folder of its own in %s (%s); TMPDIR stays\n", outer.c_str(),
                         std::strerror(errno));
            return;
        }
        folder_ = pattern;
        owner_ = ::getpid();
        startRemover();
        // Test homes stay as short as they were, in the TMPDIR the program was started with.
        if (endSeen_ >= 0) lumorra::testing::detail::useProgramFolders(folder_, outer, endSeen_);
        ::setenv("TMPDIR", folder_.c_str(), 1);
        ::setenv(kOwnFolderVariable, folder_.c_str(), 1);
    }

    // A forked child that exits (a death test's) leaves the folder to the program that made it.
    ~ProgramTemporaryFolder() {
        if (!folder_.empty() && ::getpid() == owner_) lumorra::testing::removeTree(folder_);
        if (endSeen_ >= 0) ::close(endSeen_);
    }

    ProgramTemporaryFolder(const ProgramTemporaryFolder&) = delete;
    ProgramTemporaryFolder& operator=(const ProgramTemporaryFolder&) = delete;

private:
    void startRemover() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 3);
        // Nothing else of the program's: a pipe a caller waits on must end with the program.
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::string script = kRemover, name = "sh", folder = folder_.string();
        char* arguments[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(), name.data(),
                             folder.data(), nullptr};
        pid_t shell = -1;
        if (::posix_spawn(&shell, "/bin/sh", &actions, &attributes, arguments, environ) == 0) {
            // The shell ends at once, leaving the remover to init.
            while (::waitpid(shell, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[0]);
        // Held, never written, until the program ends; no program it starts inherits it.
        endSeen_ = ends[1];
    }

    std::filesystem::path folder_;
    pid_t owner_ = -1;
    int endSeen_ = -1;
};

// Before every other static object of the program, so that none reads the TMPDIR it was started with.
__attribute__((init_priority(101))) ProgramTemporaryFolder programTemporaryFolder;

}  // namespace
