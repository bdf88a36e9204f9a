#include "LumorraMacKit/engines/GrokEgressProxy.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"
#include "LumorraPlatform/testing/network/FixedSystemProxySource.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace lumorra::mackit {
namespace {

using Resolution = GrokEgressProxyResolution;
using Setting = GrokEgressProxySetting;

const std::string kBase = "localhost,127.0.0.1,::1,.lumorra.example,lumorra.example";

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(GrokEgressProxy, EndpointAcceptsOnlyAPlainProxyURL) {
    const std::pair<std::string, std::optional<GrokEgressProxy::Endpoint>> cases[] = {
        {"http://127.0.0.1:8080", GrokEgressProxy::Endpoint{"127.0.0.1", 8080}},
        {"socks5h://[::1]", GrokEgressProxy::Endpoint{"::1", 1080}},
        {"socks5://localhost", GrokEgressProxy::Endpoint{"localhost", 1080}},
        {"https://h", GrokEgressProxy::Endpoint{"h", 443}},
        {"HTTP://localhost", GrokEgressProxy::Endpoint{"localhost", 80}},
        {"http://proxy.example:3128/", GrokEgressProxy::Endpoint{"proxy.example", 3128}},
        {"http://h:65535", GrokEgressProxy::Endpoint{"h", 65535}},
        {"http://user:pass@127.0.0.1:8080", std::nullopt},
        {"http://h:0", std::nullopt},
        {"http://h:65536", std::nullopt},
        {"http://h:", std::nullopt},
        {"http://h/x", std::nullopt},
        {"http://h?q", std::nullopt},
        {"http://h#f", std::nullopt},
        {"ftp://h", std::nullopt},
        {"http://h :80", std::nullopt},
        {"http://a_b", std::nullopt},
        {"http://h\xc3\xa9.example", std::nullopt},
        {"http://h%41", std::nullopt},
        {"http://", std::nullopt},
        {"127.0.0.1:8080", std::nullopt},
        {"", std::nullopt},
        {"http://" + std::string(2'042, 'a'), std::nullopt},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url.substr(0, 60));
        EXPECT_EQ(GrokEgressProxy::endpoint(url), expected);
    }
    // 2,048 bytes is still a URL.
    EXPECT_TRUE(GrokEgressProxy::endpoint("http://" + std::string(2'041, 'a')));
}

TEST(GrokEgressProxy, BypassListsStartWithTheBaseListAndKeepOnlyAcceptableEntries) {
    const std::string mixed = " a.com, ,LOCALHOST,\tb_c.local ,x!y";
    EXPECT_EQ(GrokEgressProxy::normalizedNoProxy(std::nullopt), kBase);
    EXPECT_EQ(GrokEgressProxy::normalizedNoProxy(mixed), kBase + ",a.com,b_c.local");
    EXPECT_EQ(GrokEgressProxy::normalizedNoProxy("A.com,a.COM,lpt.abc.def"), kBase + ",A.com");

    const std::string entry255(255, 'h');
    const std::pair<std::optional<std::string>, std::optional<std::string>> strict[] = {
        {mixed, std::nullopt},
        {"a.com,b_c.local", kBase + ",a.com,b_c.local"},
        {entry255, kBase + "," + entry255},
        {std::string(256, 'h'), std::nullopt},
        {"LPT.x", std::nullopt},
        {std::nullopt, kBase},
    };
    for (const auto& [value, expected] : strict) {
        SCOPED_TRACE(value.value_or("(none)").substr(0, 40));
        EXPECT_EQ(GrokEgressProxy::strictNoProxy(value, std::nullopt), expected);
    }
    EXPECT_EQ(GrokEgressProxy::strictNoProxy("a.com", "a.c"), std::nullopt);
    EXPECT_EQ(GrokEgressProxy::strictNoProxy("a.com", ""), kBase + ",a.com");
}

TEST(GrokEgressProxy, TheDedicatedSettingIsReadStrictly) {
    const GrokDedicatedEgress direct{GrokDedicatedEgress::Kind::direct, std::nullopt};
    const auto proxy = [](std::string url, std::string noProxy) {
        return GrokDedicatedEgress{GrokDedicatedEgress::Kind::proxy, Setting{std::move(url), std::move(noProxy)}};
    };
    const std::pair<std::string, std::optional<GrokDedicatedEgress>> cases[] = {
        {R"({"egressProxy":{"direct":true}})", direct},
        {R"({"egressProxy":{"direct":true,"url":"http://127.0.0.1:1"}})", std::nullopt},
        {R"({"egressProxy":{"direct":true,"url":7}})", std::nullopt},
        {R"({"egressProxy":{"direct":false,"url":"http://127.0.0.1:1"}})", std::nullopt},
        {R"({"egressProxy":{"direct":"yes","url":"http://127.0.0.1:1"}})", proxy("http://127.0.0.1:1", kBase)},
        {R"({"egressProxy":{"url":"HTTP://127.0.0.1:1","noProxy":"a.com"}})", proxy("HTTP://127.0.0.1:1", kBase + ",a.com")},
        {R"({"egressProxy":{"url":"http://127.0.0.1:1","noProxy":5}})", std::nullopt},
        {R"({"egressProxy":{"url":"ftp://127.0.0.1:1"}})", std::nullopt},
        {R"({"egressProxy":{"url":7}})", std::nullopt},
        {R"({"egressProxy":{}})", std::nullopt},
        {R"({"egressProxy":"http://127.0.0.1:1"})", std::nullopt},
        {R"({"token":"x"})", std::nullopt},
        {R"([{"egressProxy":{"direct":true}}])", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& [config, expected] : cases) {
        SCOPED_TRACE(config);
        EXPECT_EQ(GrokEgressProxy::dedicated(bytesOf(config)), expected);
    }
    EXPECT_EQ(GrokEgressProxy::dedicated(std::nullopt), std::nullopt);
}

TEST(GrokEgressProxy, TheSystemProxyIsTheFirstLoopbackOneWithoutCredentials) {
    const nlohmann::json https{{"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 3128}};
    const std::pair<nlohmann::json, std::optional<Setting>> cases[] = {
        {https, Setting{"http://127.0.0.1:3128", kBase}},
        // A user name skips the row for the next one.
        {{{"HTTPSEnable", true}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 3128}, {"HTTPSUser", "ann"},
          {"HTTPEnable", true}, {"HTTPProxy", "localhost"}, {"HTTPPort", 8080}},
         Setting{"http://localhost:8080", kBase}},
        {{{"HTTPEnable", true}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 8080}, {"HTTPAuthenticated", 1}}, std::nullopt},
        {{{"SOCKSEnable", true}, {"SOCKSProxy", "::1"}, {"SOCKSPort", 1080},
          {"ExceptionsList", {" *.corp.example ", 4, "a.com"}}},
         Setting{"socks5h://[::1]:1080", kBase + ",.corp.example,a.com"}},
        {{{"HTTPSEnable", true}, {"HTTPSProxy", "::ffff:127.0.0.9"}, {"HTTPSPort", 3.0}},
         Setting{"http://[::ffff:127.0.0.9]:3", kBase}},
        {{{"HTTPSEnable", true}, {"HTTPSProxy", "10.0.0.1"}, {"HTTPSPort", 3128}}, std::nullopt},
        {{{"HTTPSEnable", false}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 3128}}, std::nullopt},
        {{{"HTTPSEnable", "1"}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 3128}}, std::nullopt},
        {{{"HTTPSEnable", true}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 65536}}, std::nullopt},
        {{{"HTTPSEnable", true}, {"HTTPSProxy", "127.0.0.1"}}, std::nullopt},
        {nlohmann::json::object(), std::nullopt},
        {nlohmann::json::array(), std::nullopt},
    };
    for (const auto& [settings, expected] : cases) {
        SCOPED_TRACE(settings.dump());
        EXPECT_EQ(GrokEgressProxy::system(&settings), expected);
    }
    EXPECT_EQ(GrokEgressProxy::system(nullptr), std::nullopt);
}

TEST(GrokEgressProxy, LoopbackHostsAreTheLocalOnes) {
    const std::pair<std::string, bool> cases[] = {
        {"localhost", true}, {"LocalHost", true},     {"127.0.0.1", true},      {"127.200.0.1", true},
        {"[::1]", true},     {"::1", true},           {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", false},
        {"10.0.0.1", false}, {"::2", false},          {"localhost.example", false}, {"", false},
    };
    for (const auto& [host, expected] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(GrokEgressProxy::isLoopback(host), expected);
    }
}

TEST(GrokEgressProxy, ApplyReplacesEveryProxyVariable) {
    const GrokEgressProxy::Environment inherited{{"HTTP_PROXY", "http://old"}, {"no_proxy", "old"}, {"PATH", "/bin"}};
    struct Case {
        Resolution resolution;
        GrokEgressProxy::Environment expected;
    };
    const Case cases[] = {
        {Resolution::none(), inherited},
        {Resolution::direct(), {{"PATH", "/bin"}}},
        {Resolution::proxy({"socks5://127.0.0.1:1080", "n"}),
         {{"ALL_PROXY", "socks5://127.0.0.1:1080"}, {"all_proxy", "socks5://127.0.0.1:1080"}, {"NO_PROXY", "n"},
          {"no_proxy", "n"}, {"PATH", "/bin"}}},
        {Resolution::proxy({"http://127.0.0.1:8", "n"}),
         {{"HTTP_PROXY", "http://127.0.0.1:8"}, {"http_proxy", "http://127.0.0.1:8"},
          {"HTTPS_PROXY", "http://127.0.0.1:8"}, {"https_proxy", "http://127.0.0.1:8"},
          {"ALL_PROXY", "http://127.0.0.1:8"}, {"all_proxy", "http://127.0.0.1:8"}, {"NO_PROXY", "n"},
          {"no_proxy", "n"}, {"PATH", "/bin"}}},
    };
    for (const Case& c : cases) {
        GrokEgressProxy::Environment environment = inherited;
        GrokEgressProxy::apply(c.resolution, environment);
        EXPECT_EQ(environment, c.expected);
    }
}

// A TCP socket bound to a loopback port of its own; listening or not.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd_, 4), 0);
        }
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

class GrokEgressProxyLive : public ::testing::Test {
protected:
    void writeConfig(const std::string& text) {
        std::filesystem::create_directories(home.path() / ".lumorra");
        std::ofstream(home.path() / ".lumorra" / "grok-bridge.json") << text;
    }
    Resolution resolve(const testing::FixedSystemProxySource& source, bool inherits) {
        const GrokEgressProxy::Connects counted = [this](const std::string& host, int port) {
            ++attempts;
            return GrokEgressProxy::connects(host, port);
        };
        return GrokEgressProxy::resolveLive(
            home.path(), inherits, [this](const std::string& line) { lines.push_back(line); }, source, counted);
    }

    testing::TemporaryHome home;
    std::vector<std::string> lines;
    int attempts = 0;
};

TEST_F(GrokEgressProxyLive, ASystemProxyIsUsedOnlyWhileItAcceptsConnections) {
    const LoopbackPort open(true);
    const testing::FixedSystemProxySource https(
        {{"HTTPSEnable", true}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", open.port()}});
    EXPECT_EQ(resolve(https, false), Resolution::proxy({"http://127.0.0.1:" + std::to_string(open.port()), kBase}));
    EXPECT_TRUE(lines.empty());

    const LoopbackPort closed(false);
    const testing::FixedSystemProxySource refused(
        {{"HTTPEnable", true}, {"HTTPProxy", "localhost"}, {"HTTPPort", closed.port()}});
    attempts = 0;
    EXPECT_EQ(resolve(refused, false), Resolution::none());
    EXPECT_EQ(lines, std::vector<std::string>{std::string(GrokEgressProxy::notListeningLine)});
    EXPECT_LE(attempts, 2);
    EXPECT_GE(attempts, 1);

    // A proxy on another machine is ignored without a word.
    lines.clear();
    const testing::FixedSystemProxySource remote(
        {{"HTTPSEnable", true}, {"HTTPSProxy", "192.0.2.1"}, {"HTTPSPort", 3128}});
    EXPECT_EQ(resolve(remote, false), Resolution::none());
    EXPECT_TRUE(lines.empty());
}

TEST_F(GrokEgressProxyLive, AnInheritedProxyKeepsTheSystemSettingsUnasked) {
    const testing::FixedSystemProxySource source(
        {{"HTTPSEnable", true}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 1}});
    EXPECT_EQ(resolve(source, true), Resolution::none());
    EXPECT_EQ(source.calls(), 0);

    // The dedicated setting wins even then.
    writeConfig(R"({"egressProxy":{"url":"http://127.0.0.1:9","noProxy":"a.com"},"token":"t"})");
    EXPECT_EQ(resolve(source, true), Resolution::proxy({"http://127.0.0.1:9", kBase + ",a.com"}));
    writeConfig(R"({"egressProxy":{"direct":true}})");
    EXPECT_EQ(resolve(source, false), Resolution::direct());
    EXPECT_EQ(source.calls(), 0);
    EXPECT_EQ(attempts, 0);
}

TEST_F(GrokEgressProxyLive, PersistReplacesOnlyTheEgressMember) {
    const std::filesystem::path config = home.path() / ".lumorra" / "grok-bridge.json";
    GrokEgressProxy::persist({"http://127.0.0.1:8", "localhost"}, config);
    std::ifstream first(config);
    EXPECT_EQ(nlohmann::json::parse(first),
              (nlohmann::json{{"egressProxy", {{"url", "http://127.0.0.1:8"}, {"noProxy", "localhost"}}}}));
    EXPECT_EQ(std::filesystem::status(config).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    writeConfig(R"({"egressProxy":{"direct":true},"token":"t"})");
    GrokEgressProxy::persist({"socks5://[::1]", "x"}, config);
    std::ifstream second(config);
    EXPECT_EQ(nlohmann::json::parse(second),
              (nlohmann::json{{"egressProxy", {{"url", "socks5://[::1]"}, {"noProxy", "x"}}}, {"token", "t"}}));

    writeConfig(R"([{"token":"t"}])");
    try {
        GrokEgressProxy::persist({"http://127.0.0.1:8", "localhost"}, config);
        ADD_FAILURE() << "an array was replaced";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::invalidFile);
    }
    std::ifstream third(config);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(third), {}), R"([{"token":"t"}])");
}

}  // namespace
}  // namespace lumorra::mackit
