#include "LumorraCore/testing/TemporaryHome.h"

#include "LumorraCore/testing/RemoveTree.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lumorra::testing {

namespace {

// The homes alive in this process, with the process that made each: a program that ends through exit()
// while one lives (one a process-wide rig holds, never destroyed) still removes it, and a forked child
// that exits leaves its parent's alone.
struct LiveHomes {
    std::mutex mutex;
    std::map<std::filesystem::path, pid_t> owners;
};

// The test program's folders, in the process that made them (a forked child makes its homes in TMPDIR,
// which goes with the program).
struct ProgramFolders {
    std::filesystem::path ownFolder;
    std::filesystem::path startedWith;
    int remover = -1;
    pid_t owner = -1;
};

ProgramFolders& programFolders() {
    static ProgramFolders folders;
    return folders;
}

// Where the next home goes, and whether the remover is to hear of it.
std::pair<std::filesystem::path, bool> homeRoot() {
    const ProgramFolders& folders = programFolders();
    const char* temporary = std::getenv("TMPDIR");
    if (folders.owner == ::getpid() && temporary && folders.ownFolder == temporary) return {folders.startedWith, true};
    return {std::filesystem::temp_directory_path(), false};
}

void tellRemover(char change, const std::filesystem::path& home) {
    const std::string line = change + home.string() + "\n";
    // One write, below the pipe's atomic size: lines of several threads never mix.
    [[maybe_unused]] const ssize_t written = ::write(programFolders().remover, line.data(), line.size());
}

void removeHomesLeftAtExit();

LiveHomes& liveHomes() {
    static LiveHomes* const homes = [] {
        std::atexit(&removeHomesLeftAtExit);
        return new LiveHomes;
    }();
    return *homes;
}

void removeHomesLeftAtExit() {
    LiveHomes& live = liveHomes();
    std::scoped_lock lock(live.mutex);
    for (const auto& [home, owner] : live.owners)
        if (owner == ::getpid()) removeTree(home);
    live.owners.clear();
}

}  // namespace

namespace detail {

void useProgramFolders(const std::filesystem::path& ownFolder, const std::filesystem::path& startedWith, int remover) {
    programFolders() = {ownFolder, startedWith, remover, ::getpid()};
}

}  // namespace detail

TemporaryHome::TemporaryHome() {
    if (const char* home = std::getenv("HOME")) previousHome_ = home;
    // Short: tests make sockets below it (a socket path has at most 107 bytes), in a TMPDIR that may
    // itself be long.
    const auto [root, told] = homeRoot();
    std::string pattern = (root / "h-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    told_ = told;
    if (told_) tellRemover('+', path_);
    {
        LiveHomes& live = liveHomes();
        std::scoped_lock lock(live.mutex);
        live.owners.emplace(path_, ::getpid());
    }
    std::filesystem::create_directories(path_ / "Shared");
    std::filesystem::create_directories(temporaryRoot());
    ::setenv("HOME", path_.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
    if (previousHome_) {
        ::setenv("HOME", previousHome_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    {
        LiveHomes& live = liveHomes();
        std::scoped_lock lock(live.mutex);
        live.owners.erase(path_);
    }
    removeTree(path_);
    if (told_) tellRemover('-', path_);
}

std::filesystem::path TemporaryHome::sharedRoot() const { return path_ / "Shared" / "Lumorra"; }

std::filesystem::path TemporaryHome::temporaryRoot() const { return path_ / "tmp"; }

}  // namespace lumorra::testing
