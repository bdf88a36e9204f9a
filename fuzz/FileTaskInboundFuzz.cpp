// Feeds arbitrary frame sequences to a host file task engine over a fake file system and a version-1
// engine that takes what it is given. The input is a series of frames, each a two-byte big-endian length
// and its bytes. Nothing may crash or hang, and a frame that does not decode makes the engine send nothing.
//
// The engine, its contexts, clock and doubles are made once, before the first input: each input is one
// link. The engine is attached to a fresh sender, takes the frames, lets every wait run out and is
// detached again, which ends what the link began (its runs, receipts and reply waits); the partial files
// it left are kept in memory and emptied. So an input neither builds an engine nor waits on the disk.
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "support/AsioWarmUp.h"
#include "support/MemoryFileSystem.h"
#include "tasks/FileTaskEngineRig.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace lumorra;
using protocol::RemoteFileFrameCodec;
using protocol::testing::FileTaskEngineRig;
using protocol::testing::ScriptedSender;

namespace {

[[noreturn]] void unanswered() {
    throw protocol::RemoteFileTransferFailureError(protocol::RemoteFileTransferFailure::ioError());
}

// Answers as the rig's fake does when a test gives it only a listing and the names that exist, without its
// record of the calls (a record would outlive the input).
class QuietFileSystem final : public protocol::RemoteFileSystemServing {
public:
    protocol::RemoteFilePage list(const std::string& path, std::int64_t offset) override {
        return protocol::RemoteFilePage{path, {}, offset, offset};
    }
    std::vector<std::string> existingNames(const std::string&, const std::vector<std::string>& names) override {
        return names;
    }
    std::string makeDirectory(const std::string&, const std::string&) override { unanswered(); }
    void rename(const std::string&, const std::string&, const std::string&) override { unanswered(); }
    void remove(const std::vector<std::string>&) override { unanswered(); }
    protocol::RemoteFileScanPage scan(const std::string&, std::int64_t) override { unanswered(); }
    protocol::RemoteFileSourceInfo readableFile(const std::string&) override { unanswered(); }
    std::filesystem::path receiveDirectory(const std::optional<std::string>&, const std::vector<std::string>&) override {
        unanswered();
    }
    std::vector<std::string> rootTargets() override { return {}; }
};

// A version-1 engine that drops the frames it is handed and has no transfers.
class QuietLegacyEngine final : public protocol::RemoteFileTaskLegacyEngine {
public:
    core::asio::awaitable<void> attach(Sender) override { co_return; }
    core::asio::awaitable<void> detach() override { co_return; }
    core::asio::awaitable<void> close() override { co_return; }
    void receive(Frame) override {}
};

struct SharedRig {
    SharedRig() {
        for (auto* context : {&rig.runtime.mainContext(), &rig.runtime.workerContext(), &rig.runtime.blockingContext()})
            lumorra::fuzzing::fillStrandLocks(*context);
        rig.files = &files;
        engine = protocol::RemoteFileTaskEngine::create(
            {rig.runtime.workers(), rig.runtime.blocking(), rig.clock, &files}, protocol::RemoteFileTaskRole::host,
            protocol::RemoteFileTransferProtocolVersion::v2, std::make_shared<QuietFileSystem>(), partials,
            std::make_shared<QuietLegacyEngine>(), rig.configuration, [](const protocol::RemoteFileTaskEnd&) {},
            [](const protocol::RemoteFileHostAuditEvent&) {}, {});
    }

    lumorra::fuzzing::MemoryFileSystem files;
    FileTaskEngineRig rig;
    const std::filesystem::path partials =
        rig.home.path() / "Library" / "Application Support" / "Lumorra" / "FileTransfer" / "receiving";
    std::shared_ptr<protocol::RemoteFileTaskEngine> engine;
};

SharedRig& sharedRig() {
    static SharedRig* const shared = new SharedRig;
    return *shared;
}

}  // namespace

// The rig is made before libFuzzer counts what inputs allocate.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sharedRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SharedRig& shared = sharedRig();
    FileTaskEngineRig& rig = shared.rig;
    const std::shared_ptr<protocol::RemoteFileTaskEngine>& engine = shared.engine;
    shared.files.putDirectory(rig.home.path());
    auto link = ScriptedSender::create();
    link->discardFrames(true);
    rig.run(engine->attach(link->sender()));
    const std::size_t sweeping = rig.clock.pendingWaits();

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const std::size_t take = std::min(length, size - at);
        const std::vector<std::uint8_t> frame(data + at, data + at + take);
        at += take;
        const std::size_t before = link->calls();
        engine->receive(frame);
        rig.clock.runUntilIdle();
        if (link->calls() == before) continue;
        // The engine answered: the frame must be one.
        try {
            RemoteFileFrameCodec::decode(frame);
        } catch (...) {
            std::abort();
        }
    }
    // Every reply wait ends, and every receipt the sweeper would take. Most inputs leave neither (the fake
    // file system answers no folder to receive into), and the clock would only run the idle sweeper's
    // rounds; those inputs skip it.
    std::vector<std::string> partials;
    const bool receiving = shared.files.listDirectory(shared.partials, partials) == 0 && !partials.empty();
    if (rig.clock.pendingWaits() > sweeping || receiving) rig.clock.advance(std::chrono::minutes(3));
    rig.run(engine->detach());
    link.reset();
    rig.clock.runUntilIdle();  // what the link began sees its end before the next input
    // What the input made goes before it ends: libFuzzer takes what an input leaves allocated for a leak and
    // runs the input again to look for one.
    shared.files.clear();
    return 0;
}
