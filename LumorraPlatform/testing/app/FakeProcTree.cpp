/*
 * Writes a small imitation of /proc under a chosen root, so code that reads process details can
 * run on made-up processes. The constructor writes the boot time, and add creates one folder per
 * process.
 */
#include "LumorraPlatform/testing/app/FakeProcTree.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <stdexcept>

namespace lumorra::testing {

namespace {

// Ends every piece with a NUL, the last one included, as cmdline and environ do: "ls" and "-l"
// take six bytes. An empty list gives an empty file.
std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) {
        text += piece;
        text.push_back('\0');
    }
    return text;
}

}  // namespace

FakeProcTree::FakeProcTree(std::filesystem::path root, std::int64_t bootTime) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "stat") << "cpu  1 2 3 4\nintr 5\nctxt 6\nbtime " << bootTime << "\nprocesses 7\n";
}

void FakeProcTree::add(const Process& process) const {
    const auto folder = root_ / std::to_string(process.pid);
    std::filesystem::create_directories(folder);
    // Zero means unset here, which makes the process the leader of its own group and session.
    const std::int32_t group = process.processGroup ? process.processGroup : process.pid;
    const std::int32_t session = process.session ? process.session : process.pid;
    // The name goes in unescaped, so spaces or parentheses in it test a reader's parsing. The
    // order of fields matters: startTicks has to remain the 22nd.
    std::string stat = std::to_string(process.pid) + " (" + process.comm + ") S " + std::to_string(process.parentPid) +
                       " " + std::to_string(group) + " " + std::to_string(session) + " " +
                       std::to_string(terminalNumber(process.terminal)) + " " +
                       std::to_string(process.foregroundGroup) + " 4194304 100 0 0 0 1 2 0 0 20 0 1 0 " +
                       std::to_string(process.startTicks) + " 1000 100 18446744073709551615 0 0 0\n";
    write(process.pid, "stat", stat);
    write(process.pid, "comm", process.comm + "\n");
    write(process.pid, "cmdline", joined(process.arguments));
    write(process.pid, "environ", joined(process.environment));
    // Creating the link throws if it exists, so a pid with an executable can be added only once.
    if (process.executable) std::filesystem::create_symlink(*process.executable, folder / "exe");
}

// The process folder must already exist, as add ensures; existing content is replaced.
void FakeProcTree::write(std::int32_t pid, const std::string& name, const std::string& content) const {
    std::ofstream file(root_ / std::to_string(pid) / name, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) throw std::runtime_error("cannot write the fake /proc file " + name);
}

std::int32_t FakeProcTree::terminalNumber(dev_t device) {
    if (device == 0) return 0;
    const unsigned major = ::major(device), minor = ::minor(device);
    // The low eight bits of the minor stay at the bottom, the major starts at bit 8 and the rest
    // of the minor at bit 20. Major 136 with minor 3 gives 34819.
    return static_cast<std::int32_t>((minor & 0xffu) | ((major & 0xfffu) << 8) | ((minor & 0xfff00u) << 12));
}

}  // namespace lumorra::testing
