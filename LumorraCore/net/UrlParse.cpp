#include "LumorraCore/net/UrlParse.h"

#include <boost/url/grammar/error.hpp>
#include <boost/url/parse.hpp>

namespace lumorra::core {

namespace {

boost::system::result<boost::urls::url_view> refusingTrailingHostText(
    boost::system::result<boost::urls::url_view> parsed) {
    if (parsed && parsed->has_authority()) {
        const auto path = parsed->encoded_path();
        if (!path.empty() && path.front() != '/') return boost::urls::grammar::error::invalid;
    }
    return parsed;
}

}  // namespace

boost::system::result<boost::urls::url_view> parseAbsoluteURI(std::string_view text) {
    return refusingTrailingHostText(boost::urls::parse_absolute_uri(text));
}

boost::system::result<boost::urls::url_view> parseURI(std::string_view text) {
    return refusingTrailingHostText(boost::urls::parse_uri(text));
}

boost::system::result<boost::urls::url_view> parseURIReference(std::string_view text) {
    return refusingTrailingHostText(boost::urls::parse_uri_reference(text));
}

}  // namespace lumorra::core
