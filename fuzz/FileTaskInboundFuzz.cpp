// Feeds arbitrary frame sequences to a host file task engine over a fake file system and a recording
// legacy engine. The input is a series of frames, each a two-byte big-endian length and its bytes. Nothing
// may crash or hang, and a frame that does not decode makes the engine send nothing.
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "tasks/FileTaskEngineRig.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

using namespace lumorra;
using protocol::RemoteFileFrameCodec;
using protocol::testing::FileTaskEngineRig;
using protocol::testing::ScriptedSender;

namespace {

// One rig for the process: its contexts, clock and home do not depend on the input. Each input gets an
// emptied home, fresh fakes (they record every call) and an engine of its own.
FileTaskEngineRig& sharedRig() {
    static FileTaskEngineRig* const rig = new FileTaskEngineRig;
    return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FileTaskEngineRig& rig = sharedRig();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(rig.home.path())) std::filesystem::remove_all(entry, ignored);
    rig.audits.clear();
    rig.taskEnds.clear();
    rig.fileSystem = std::make_shared<protocol::testing::FakeFileSystemServing>();
    rig.fileSystem->onList = [](const std::string& path, std::int64_t offset) {
        return protocol::RemoteFilePage{path, {}, offset, offset};
    };
    rig.fileSystem->onExistingNames = [](const std::string&, const std::vector<std::string>& names) { return names; };
    rig.legacy = std::make_shared<protocol::testing::RecordingLegacyEngine>(rig.runtime.workers());
    auto engine = rig.make(protocol::RemoteFileTaskRole::host);
    auto link = ScriptedSender::create();
    rig.run(engine->attach(link->sender()));

    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const std::size_t take = std::min(length, size - at);
        std::vector<std::uint8_t> frame(data + at, data + at + take);
        at += take;
        bool decodes = true;
        try {
            RemoteFileFrameCodec::decode(frame);
        } catch (...) {
            decodes = false;
        }
        const std::size_t before = link->calls();
        engine->receive(std::move(frame));
        rig.clock.runUntilIdle();
        if (!decodes && link->calls() != before) std::abort();
    }
    rig.clock.advance(std::chrono::minutes(3));  // every reply wait ends
    rig.run(engine->close());
    engine.reset();
    rig.clock.runUntilIdle();  // the dropped engine's tasks see their end before the next input
    return 0;
}
