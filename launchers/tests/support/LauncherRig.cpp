/*
 * Gives launcher tests a scratch folder, programs to put in it, and a way to run them and collect
 * the result. A test installs a program or writes a stub, runs it with runToEnd or hands its own
 * child to finish, and reads a Finished. Under root, the options from unprivileged start the child
 * with another uid and gid.
 */
#include "tests/support/LauncherRig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace lumorra::launchers::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    char pattern[] = "/tmp/lumorra-launch-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    // mkdtemp creates the folder with mode 0700, which would keep out a child running under
    // another uid.
    fs::permissions(path_, fs::perms(0755));
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload reports a failed removal without throwing, which would end the
    // process from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void installProgram(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
}

void writeStub(const fs::path& path) {
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before it becomes executable.
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo \"$$\"\n"
                           "for word in \"$0\" \"$@\"; do printf '%s\\n' \"$word\"; done\n"
                           "if IFS= read -r line; then printf 'read:%s\\n' \"$line\"; else echo eof; fi\n";
    fs::permissions(path, fs::perms(0755));
}

Finished finish(lumorra::testing::ChildProcess& child) {
    // A child that reads its input until the end, as the stub may, would otherwise never exit and
    // the reads below would block.
    child.closeInput();
    Finished done;
    done.output = child.readOutputToEnd();
    done.error = child.readErrorToEnd();
    done.status = child.wait();
    return done;
}

Finished runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                  const lumorra::testing::ChildProcess::Options& options) {
    lumorra::testing::ChildProcess child(program, arguments, options);
    return finish(child);
}

bool testsRunAsRoot() { return ::geteuid() == 0; }

uid_t unprivilegedUid() {
    if (!testsRunAsRoot()) return ::getuid();
    const char* chosen = std::getenv("LUMORRA_TEST_UID");
    return chosen != nullptr ? static_cast<uid_t>(std::strtoul(chosen, nullptr, 10)) : 65534;
}

// Under root the gid repeats the uid's number: LUMORRA_TEST_UID=1000 gives gid 1000 too.
gid_t unprivilegedGid() { return testsRunAsRoot() ? static_cast<gid_t>(unprivilegedUid()) : ::getgid(); }

lumorra::testing::ChildProcess::Options unprivileged() {
    lumorra::testing::ChildProcess::Options options;
    // Without root the ids stay unset, since an ordinary process may not switch to another user.
    if (testsRunAsRoot()) {
        options.uid = unprivilegedUid();
        options.gid = unprivilegedGid();
    }
    return options;
}

}  // namespace lumorra::launchers::testing
