#include "LumorraNetwork/local/NetworkLocalConnection.h"

#include "LumorraCore/json/CanonicalJson.h"

namespace lumorra::network {

core::asio::awaitable<void> NetworkLocalConnection::sendLine(const nlohmann::json& object) {
    std::string text = core::writeCanonicalJson(object);
    text.push_back('\n');
    Bytes line(text.begin(), text.end());
    co_await write(std::move(line));
}

}  // namespace lumorra::network
