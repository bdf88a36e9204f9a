#pragma once

#include "LumorraRemoteProtocol/text/RemoteChineseFlag.h"

#include <string_view>

namespace lumorra::protocol::detail {

// A text built in for the two languages of the controller's privacy screen.
struct BilingualText {
    std::string_view english;
    std::string_view chinese;

    constexpr std::string_view in(RemoteChineseFlag inChinese) const noexcept { return inChinese.value ? chinese : english; }
    constexpr bool empty() const noexcept { return english.empty(); }
};

}  // namespace lumorra::protocol::detail
