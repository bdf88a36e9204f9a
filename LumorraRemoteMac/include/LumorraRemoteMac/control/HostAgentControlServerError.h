#pragma once

#include "LumorraCore/errors/Error.h"

#include <string>
#include <string_view>

namespace lumorra::host {

// Why a control-socket server could not start.
class HostAgentControlServerError : public core::Error {
public:
    static constexpr std::string_view socketPathTooLongCode = "socket_path_too_long";
    static constexpr std::string_view socketDirectoryCode = "socket_directory";
    static constexpr std::string_view socketCode = "socket";
    static constexpr std::string_view bindCode = "bind";

    explicit HostAgentControlServerError(std::string_view code) : core::Error(std::string(code)) {}

    std::string typeName() const override { return "HostAgentControlServerError"; }
    // A record of one code, described as such ("Type(code: \"...\")"): a derived reply code names the
    // type, never the code text.
    std::string description() const override {
        std::string text = typeName();
        text.append("(code: \"").append(code()).append("\")");
        return text;
    }

    friend bool operator==(const HostAgentControlServerError& a, const HostAgentControlServerError& b) {
        return a.code() == b.code();
    }
};

}  // namespace lumorra::host
