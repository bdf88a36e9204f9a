/*
 * Produces the short JSON message that announces input redundancy, and recognises it in received
 * bytes.
 */
#include "LumorraRemoteProtocol/input/RemoteInputRedundancyCodec.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <cstddef>
#include <string>

namespace lumorra::protocol::RemoteInputRedundancyCodec {

namespace {
constexpr std::string_view kAnnouncement = R"({"type":"inputRedundancy","version":1})";
constexpr std::size_t kMaximumBytes = 256;
}  // namespace

std::vector<std::uint8_t> announcement() { return {kAnnouncement.begin(), kAnnouncement.end()}; }

// The function is noexcept, so an exception from parsing or from reading a field has to be caught
// here and becomes false; escaping, it would end the program.
bool isAnnouncement(std::span<const std::uint8_t> data) noexcept {
    // The length is checked first, so oversized data is refused without being parsed.
    if (data.size() > kMaximumBytes) return false;
    try {
        const nlohmann::json value = core::parseStrictJson(data);
        const core::JsonReader reader(value);
        const std::string type = reader.required<std::string>("type");
        return reader.required<std::int64_t>("version") == 1 && type == messageType;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace lumorra::protocol::RemoteInputRedundancyCodec
