#include "LumorraRemoteProtocol/tasks/RemoteFileURL.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace lumorra::protocol {

namespace {

constexpr std::string_view kScheme = "file://";

bool staysUnencoded(unsigned char byte) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) return true;
    return std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(byte)) != std::string_view::npos;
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
    auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    if (url.has_userinfo() || url.has_port() || url.has_query() || url.has_fragment()) return std::nullopt;
    if (const auto host = url.encoded_host(); !host.empty() && host != "localhost") return std::nullopt;
    if (!url.is_path_absolute()) return std::nullopt;
    std::string path;
    for (const std::string segment : url.segments()) {
        // An escape may not smuggle a separator or an end of string into a name.
        if (segment.find('\0') != std::string::npos || segment.find('/') != std::string::npos) return std::nullopt;
        path.push_back('/');
        path += segment;
    }
    if (path.empty()) path = "/";
    return RemoteFileURL{std::move(path)};
}

}  // namespace lumorra::protocol
