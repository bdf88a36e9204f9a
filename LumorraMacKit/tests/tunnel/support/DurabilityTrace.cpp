/*
 * Turns the recorded file system calls into short text lines that a test can compare exactly,
 * keeping their order and dropping the operations that have no name in the switch.
 */
#include "DurabilityTrace.h"

#include <regex>

namespace lumorra::mackit::testing {

std::vector<std::string> durabilityTrace(const lumorra::testing::FaultInjectingFileSystem& files,
                                         const std::filesystem::path& root) {
    using core::FileOperation;
    static const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    // The trailing slash keeps a sibling such as /tmp/ab whole when root is /tmp/a; root itself
    // also stays a full path.
    const std::string prefix = root.string() + "/";
    std::vector<std::string> trace;
    for (const lumorra::testing::RecordedCall& call : files.calls()) {
        const char* name = nullptr;
        switch (call.operation) {
        case FileOperation::openAt: name = "openAt"; break;
        case FileOperation::fsync: name = "fsync"; break;
        case FileOperation::rename: name = "rename"; break;
        case FileOperation::renameAt: name = "renameAt"; break;
        case FileOperation::unlink: name = "unlink"; break;
        case FileOperation::unlinkAt: name = "unlinkAt"; break;
        default: break;
        }
        if (name == nullptr) continue;
        std::string subject = call.subject;
        if (subject.starts_with(prefix)) subject.erase(0, prefix.size());
        trace.push_back(std::string(name) + " " + std::regex_replace(subject, uuid, "*"));
    }
    return trace;
}

}  // namespace lumorra::mackit::testing
