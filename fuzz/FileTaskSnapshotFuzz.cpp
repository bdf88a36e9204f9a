// Decode arbitrary bytes as a saved task list. Decoding may fail only with the JSON layer's two errors;
// a list that decodes encodes again to bytes that decode to an equal list.
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskSnapshot.h"

#include <cstdlib>
#include <optional>

using namespace lumorra;
using protocol::RemoteFileTaskSnapshot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<RemoteFileTaskSnapshot> snapshot;
    try {
        snapshot = RemoteFileTaskSnapshot::decode(std::span<const std::uint8_t>(data, size));
    } catch (const core::JsonReadError&) {
        return 0;
    } catch (const core::StrictJsonError&) {
        return 0;
    }
    if (RemoteFileTaskSnapshot::decode(snapshot->encoded()) != *snapshot) std::abort();
    return 0;
}
