#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::mackit {

// The two launch agents the method server registers, by their wire names.
enum class NativeAgentService { remoteHost, remoteLock };

inline constexpr std::array<NativeAgentService, 2> allNativeAgentServices{NativeAgentService::remoteHost,
                                                                          NativeAgentService::remoteLock};

// "remote-host", "remote-lock".
std::string_view nativeAgentServiceText(NativeAgentService service) noexcept;
std::optional<NativeAgentService> nativeAgentServiceFromText(std::string_view text) noexcept;
// The launchd label and the one argument after the program path in the job.
std::string_view nativeAgentServiceLabel(NativeAgentService service) noexcept;
std::string_view nativeAgentServiceArgument(NativeAgentService service) noexcept;

}  // namespace lumorra::mackit
