#include "LumorraRemoteProtocol/signalling/RemoteSignalURL.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Scheme = RemoteSignalURL::Scheme;

TEST(RemoteSignalURL, OneRuleForTheHostAndPathAndTheSchemeByTheCallersChoice) {
    const RemoteSignalURL::Query query{{"a", "1"}, {"b", "x&c=2"}};
    const std::string tail = "/p/q?a=1&b=x%26c=2";
    const struct {
        std::string base;
        Scheme scheme;
        std::optional<std::string> url;
    } cases[] = {
        {"https://control.test", Scheme::secure, "wss://control.test" + tail},
        {"https://control.test:8443/edge//?old=1#f", Scheme::secure, "wss://control.test:8443/edge" + tail},
        {"control.test:9000", Scheme::secure, "wss://control.test:9000" + tail},
        {"control.test/edge", Scheme::plainToLoopbackHttp, "wss://control.test/edge" + tail},
        {"http://127.0.0.1:8080", Scheme::plainToLoopbackHttp, "ws://127.0.0.1:8080" + tail},
        {"http://LOCALHOST", Scheme::plainToLoopbackHttp, "ws://LOCALHOST" + tail},
        {"http://127.0.0.1:8080", Scheme::secure, "wss://127.0.0.1:8080" + tail},
        {"http://example.test", Scheme::plainToLoopbackHttp, "wss://example.test" + tail},
        {"http://127.0.0.1.example.test", Scheme::plainToLoopbackHttp, std::nullopt},  // the strict parse
        {"https:/no-host", Scheme::secure, std::nullopt},
        {"http://", Scheme::plainToLoopbackHttp, std::nullopt},
        {"not a url", Scheme::secure, std::nullopt},
        {"", Scheme::secure, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(RemoteSignalURL::make(c.base, "/p/q", query, c.scheme), c.url);
    }
}

}  // namespace
}  // namespace lumorra::protocol
