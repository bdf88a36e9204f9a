/*
 * Turns a captured screen frame into a JSON object with the JPEG as base64 text, and makes copies
 * of a frame that carry no picture bytes.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentFrame.h"

#include "LumorraCore/text/Base64.h"

namespace lumorra::host {

HostAgentFrame HostAgentFrame::withoutPicture() const {
    HostAgentFrame copy = *this;
    copy.jpeg.clear();
    // clear keeps the capacity, so this asks for the picture's memory back as well.
    copy.jpeg.shrink_to_fit();
    return copy;
}

nlohmann::json HostAgentFrame::object() const {
    nlohmann::json rects = nlohmann::json::array();
    for (const HostRect& rect : blockedRects) {
        rects.push_back({{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}});
    }
    nlohmann::json pointer = nullptr;
    if (cursor) pointer = {{"x", cursor->x}, {"y", cursor->y}};
    // bytes counts the raw JPEG, not its text form: 300 bytes become 400 base64 characters. cursor
    // is written as null when the pointer is unknown.
    return {{"frameId", frameId},
            {"epoch", epoch},
            {"displayId", displayId},
            {"capturedAt", capturedAt},
            {"width", width},
            {"height", height},
            {"pointsPerPixel", pointsPerPixel},
            {"jpegBase64", core::base64Encode(jpeg)},
            {"bytes", jpeg.size()},
            {"cursor", std::move(pointer)},
            {"blockedRects", std::move(rects)},
            {"secureInput", secureInput}};
}

}  // namespace lumorra::host
