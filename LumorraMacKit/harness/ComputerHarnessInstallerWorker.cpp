#include "LumorraMacKit/harness/ComputerHarnessInstallerWorker.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Base64.h"

#include <algorithm>
#include <exception>

namespace lumorra::mackit {

std::optional<std::string> ComputerHarnessInstallerWorker::accountId(std::string_view token) {
    const std::size_t firstDot = token.find('.');
    if (firstDot == std::string_view::npos) return std::nullopt;
    const std::size_t secondDot = token.find('.', firstDot + 1);
    std::string part(token.substr(firstDot + 1, secondDot == std::string_view::npos ? std::string_view::npos
                                                                                     : secondDot - firstDot - 1));
    std::replace(part.begin(), part.end(), '-', '+');
    std::replace(part.begin(), part.end(), '_', '/');
    while (part.size() % 4 != 0) part.push_back('=');
    const std::optional<std::vector<std::uint8_t>> payload = core::base64Decode(part);
    if (!payload) return std::nullopt;
    try {
        const nlohmann::json claims = core::parseStrictJson(std::span<const std::uint8_t>(*payload));
        if (!claims.is_object()) return std::nullopt;
        const auto sub = claims.find("sub");
        if (sub == claims.end() || !sub->is_string()) return std::nullopt;
        return sub->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace lumorra::mackit
