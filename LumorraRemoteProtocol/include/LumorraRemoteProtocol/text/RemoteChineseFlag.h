#pragma once

#include <concepts>

namespace lumorra::protocol {

// The `chinese` switch of texts built in for English and Simplified Chinese only. Only a bool converts
// to it, so a locale literal such as "en" never lands here as `true`.
struct RemoteChineseFlag {
    template <std::same_as<bool> Bool>
    constexpr RemoteChineseFlag(Bool chinese) noexcept : value(chinese) {}

    bool value;
};

}  // namespace lumorra::protocol
