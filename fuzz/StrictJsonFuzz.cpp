// Strict parse of arbitrary bytes; whatever is accepted must write canonically and read back as the
// same value, and writing that again must give the same bytes. A refusal's text must be well-formed.
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"

#include <cstdlib>

using namespace lumorra::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json value;
    try {
        value = parseStrictJson(std::span<const std::uint8_t>(data, size));
    } catch (const StrictJsonError& e) {
        if (!isValidUtf8(e.description())) std::abort();
        return 0;
    }
    for (JsonSlash slash : {JsonSlash::escaped, JsonSlash::unescaped}) {
        const CanonicalJsonOptions options{slash};
        const std::string text = writeCanonicalJson(value, options);
        const nlohmann::json again = parseStrictJson(text);
        if (again != value) std::abort();
        if (writeCanonicalJson(again, options) != text) std::abort();
    }
    return 0;
}
