// The request check on arbitrary bytes: it must not crash, and an accepted request, written again as
// {"id","method","params"}, must decode to the same request whenever that line fits the limit.
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraMacKit/server/NativeWire.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

using lumorra::mackit::NativeWire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = NativeWire::decodeRequest(std::span<const std::uint8_t>(data, size));
    if (!request) return 0;
    nlohmann::json line = nlohmann::json::object();
    line["id"] = static_cast<double>(request->id);
    line["method"] = request->method;
    line["params"] = request->params.toJson();
    const std::string text = lumorra::core::writeCanonicalJson(line, {lumorra::core::JsonSlash::unescaped});
    if (text.size() > NativeWire::maxLineBytes) return 0;
    if (NativeWire::decodeRequest(text) != request) std::abort();
    return 0;
}
