#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "LumorraCore/testing/ChildProcess.h"

namespace lumorra::launchers::testing {

// A fresh folder under /tmp that every user may enter (0755), removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies an executable to `to` with mode 0755.
void installProgram(const std::filesystem::path& from, const std::filesystem::path& to);

// A stand-in target at `path`: prints its pid, then its argv one word per line, then "read:" and the
// first line of its standard input (or "eof").
void writeStub(const std::filesystem::path& path);

struct Finished {
    int status = -1;
    std::string output;
    std::string error;
};

// Closes the child's input, reads both streams to their end and waits for it.
Finished finish(lumorra::testing::ChildProcess& child);
Finished runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                  const lumorra::testing::ChildProcess::Options& options = {});

// Programs that refuse privileges run as uid/gid 65534 (LUMORRA_TEST_UID may name another) when the
// tests run as root, and as the test's own user otherwise.
bool testsRunAsRoot();
uid_t unprivilegedUid();
gid_t unprivilegedGid();
lumorra::testing::ChildProcess::Options unprivileged();

}  // namespace lumorra::launchers::testing
