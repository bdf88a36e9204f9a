#include "LumorraRemoteProtocol/tasks/RemoteFileURL.h"

namespace lumorra::protocol {

namespace {

constexpr std::string_view kScheme = "file://";

bool staysUnencoded(unsigned char byte) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) return true;
    return std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(byte)) != std::string_view::npos;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string RemoteFileURL::absoluteString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(kScheme);
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (staysUnencoded(byte)) {
            text.push_back(c);
        } else {
            text.push_back('%');
            text.push_back(kHex[byte >> 4]);
            text.push_back(kHex[byte & 0x0F]);
        }
    }
    return text;
}

std::optional<RemoteFileURL> RemoteFileURL::fromAbsoluteString(std::string_view text) {
    if (!text.starts_with(kScheme)) return std::nullopt;
    text.remove_prefix(kScheme.size());
    if (text.starts_with("localhost")) text.remove_prefix(std::string_view("localhost").size());
    if (!text.starts_with('/')) return std::nullopt;
    std::string path;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c == '%') {
            if (index + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[index + 1]);
            const int low = hexValue(text[index + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            path.push_back(static_cast<char>(high * 16 + low));
            index += 2;
        } else if (staysUnencoded(static_cast<unsigned char>(c))) {
            path.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    return RemoteFileURL{std::move(path)};
}

}  // namespace lumorra::protocol
