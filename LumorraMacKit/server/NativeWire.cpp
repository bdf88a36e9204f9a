#include "LumorraMacKit/server/NativeWire.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace {

// The line of an envelope, or the fixed failure line built without the encoder.
std::string line(const nlohmann::json& envelope, std::optional<std::int64_t> id) {
    try {
        std::string out = core::writeCanonicalJson(envelope, {core::JsonSlash::unescaped});
        out.push_back('\n');
        return out;
    } catch (const core::JsonWriteError&) {
        if (!id) return "{\"error\":\"native_encode_failed\"}\n";
        return "{\"error\":\"native_encode_failed\",\"id\":" + std::to_string(*id) + "}\n";
    }
}

nlohmann::json envelope(std::string_view firstKey, nlohmann::json first, std::string_view secondKey,
                        nlohmann::json second) {
    nlohmann::json object = nlohmann::json::object();
    object.emplace(firstKey, std::move(first));
    object.emplace(secondKey, std::move(second));
    return object;
}

}  // namespace

std::optional<NativeRequest> NativeWire::decodeRequest(std::string_view line) {
    if (line.size() > maxLineBytes) return std::nullopt;
    NativeJSON value;
    try {
        value = protocol::TerminalWireCodec::strictJSON(line);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const NativeJSON::Object* object = value.objectValue();
    if (object == nullptr) return std::nullopt;

    const NativeJSON* id = value.find("id");
    const std::optional<std::int64_t> idValue = id ? id->intValue() : std::nullopt;
    if (!idValue) return std::nullopt;

    const NativeJSON* method = value.find("method");
    const std::string* methodName = method ? method->stringValue() : nullptr;
    if (methodName == nullptr || methodName->empty()) return std::nullopt;

    const NativeJSON* params = value.find("params");
    // id and method are present, so exactly three members with params present means exactly these.
    if (methodName->starts_with("terminal.") && (params == nullptr || object->size() != 3)) return std::nullopt;
    if (params != nullptr && params->objectValue() == nullptr) return std::nullopt;

    return NativeRequest{*idValue, *methodName, params ? *params : NativeJSON(NativeJSON::Object{})};
}

std::optional<NativeRequest> NativeWire::decodeRequest(std::span<const std::uint8_t> line) {
    return decodeRequest(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
}

std::string NativeWire::result(std::int64_t id, const NativeJSON& value) {
    return line(envelope("id", static_cast<double>(id), "result", value.toJson()), id);
}

std::string NativeWire::error(std::int64_t id, std::string_view code) {
    return line(envelope("error", std::string(code), "id", static_cast<double>(id)), id);
}

std::string NativeWire::event(std::string_view name, const NativeJSON& data) {
    return line(envelope("data", data.toJson(), "event", std::string(name)), std::nullopt);
}

}  // namespace lumorra::mackit
