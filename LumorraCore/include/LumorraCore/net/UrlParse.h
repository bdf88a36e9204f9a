#pragma once

#include <string_view>

#include <boost/system/result.hpp>
#include <boost/url/url_view.hpp>

namespace lumorra::core {

// Boost.URL's parsers, refusing what Boost.URL 1.81 wrongly accepts: an IP address followed by more host
// text ("http://127.0.0.1.example.test", "http://[::1]x/") is read as that address with the rest as a
// relative path. After an authority the path is empty or starts with "/", so such text is not a URL.
// Every parse whose host decides where a request goes or what is trusted goes through these.
boost::system::result<boost::urls::url_view> parseAbsoluteURI(std::string_view text);
boost::system::result<boost::urls::url_view> parseURI(std::string_view text);
boost::system::result<boost::urls::url_view> parseURIReference(std::string_view text);

}  // namespace lumorra::core
