#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The order a receiving video line offers its codecs in.
namespace WebRTCVideoCodecPreference {

// The H.264 items first, then all the others, each group in the order given; a name that maps to no
// codec counts as not H.264.
template <class T, class Name>
std::vector<T> ordered(const std::vector<T>& items, Name name) {
    std::vector<T> result;
    result.reserve(items.size());
    const auto isH264 = [&](const T& item) {
        return protocol::remoteVideoCodecFromCodecName(std::string(name(item))) == protocol::RemoteVideoCodec::h264;
    };
    std::copy_if(items.begin(), items.end(), std::back_inserter(result), isH264);
    std::copy_if(items.begin(), items.end(), std::back_inserter(result), [&](const T& item) { return !isH264(item); });
    return result;
}

}  // namespace WebRTCVideoCodecPreference

}  // namespace lumorra::webrtc
