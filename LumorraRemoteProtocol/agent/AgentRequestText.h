#pragma once

// The shared decoding and encoding of the agent requests that travel as the text of an input event.

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol::detail {

// Refuses an absent text or one over `Request::maximumBytes` before parsing; then reads and validates.
template <class Request>
std::optional<Request> decodeAgentRequest(std::optional<std::string_view> text) {
    if (!text || text->size() > Request::maximumBytes) return std::nullopt;
    try {
        const nlohmann::json value = core::parseStrictJson(*text);
        Request request = Request::fromJson(core::JsonReader(value));
        request.validate();
        return request;
    } catch (const core::Error&) {
        return std::nullopt;
    }
}

// The request as JSON text when it validates, encodes and fits `Request::maximumBytes`; otherwise none.
template <class Request>
std::optional<std::string> encodeAgentRequest(const Request& request) {
    try {
        request.validate();
        std::string text = request.toJson().dump();
        if (text.size() > Request::maximumBytes) return std::nullopt;
        return text;
    } catch (const core::Error&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {  // text that is not UTF-8
        return std::nullopt;
    }
}

}  // namespace lumorra::protocol::detail
