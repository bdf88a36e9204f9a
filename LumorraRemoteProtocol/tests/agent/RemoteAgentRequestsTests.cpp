#include "LumorraRemoteProtocol/agent/RemoteAgentBindingRequest.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentIdentityPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteCodexIdentityPolicy.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolveRequest.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Engine = RemoteAgentEngine;

constexpr const char* kRequestId = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
constexpr const char* kSurface = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr const char* kSession = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

nlohmann::json binding() {
    return {{"requestId", kRequestId}, {"sourceDeviceId", "device"}, {"surfaceId", kSurface}, {"engine", "claude"},
            {"sessionId", kSession}};
}

// The JSON text padded with spaces inside the object to exactly `size` bytes.
std::string paddedTo(const nlohmann::json& value, std::size_t size) {
    std::string text = value.dump();
    text.insert(1, std::string(size - text.size(), ' '));
    return text;
}

// One member of `base` replaced (or added) per case.
struct MemberCase {
    const char* name;
    const char* key;
    nlohmann::json value;
    bool decodes;
};

template <class Request>
void expectDecodes(const nlohmann::json& base, const std::vector<MemberCase>& cases) {
    for (const MemberCase& c : cases) {
        nlohmann::json request = base;
        request[c.key] = c.value;
        EXPECT_EQ(Request::decode(request.dump()).has_value(), c.decodes) << c.name;
    }
}

TEST(RemoteAgentBindingRequest, DecodesOnlyValidRequests) {
    EXPECT_EQ(RemoteAgentBindingRequest::decode(binding().dump()),
              (RemoteAgentBindingRequest{kRequestId, "device", kSurface, Engine::claude, kSession}));
    expectDecodes<RemoteAgentBindingRequest>(binding(), {
        {"grok", "engine", "grok", true},
        {"codex", "engine", "codex", false},
        {"cursor", "engine", "cursor", false},
        {"computer", "engine", "computer", false},
        {"unknown engine", "engine", "gemini", false},
        {"path-like session", "sessionId", "/Users/me/.claude/projects/a.jsonl", false},
        {"app surface", "surfaceId", "app-12", false},
        {"request id without hyphens", "requestId", "0E984725C51C4BF49960E1C80E27ABA0", false},
        {"device of 256 bytes", "sourceDeviceId", std::string(256, 'd'), true},
        {"device of 257 bytes", "sourceDeviceId", std::string(257, 'd'), false},
        {"device with a newline", "sourceDeviceId", "dev\nice", false},
        {"empty device", "sourceDeviceId", "", false},
        {"null session", "sessionId", nullptr, false},
        {"numeric session", "sessionId", 5, false},
        {"unknown member", "extra", true, true},
    });
    nlohmann::json missing = binding();
    missing.erase("sourceDeviceId");
    EXPECT_EQ(RemoteAgentBindingRequest::decode(missing.dump()), std::nullopt);
    EXPECT_EQ(RemoteAgentBindingRequest::decode(std::nullopt), std::nullopt);
    EXPECT_EQ(RemoteAgentBindingRequest::decode("not json"), std::nullopt);
}

TEST(RemoteAgentResolveRequest, DecodesOnlyValidRequests) {
    const nlohmann::json bare = {{"requestId", kRequestId}, {"engine", "codex"}};
    EXPECT_EQ(RemoteAgentResolveRequest::decode(bare.dump()), (RemoteAgentResolveRequest{kRequestId, Engine::codex}));
    expectDecodes<RemoteAgentResolveRequest>(bare, {
        {"desktop surface for codex", "surfaceId", "app-4242", true},
        {"terminal surface for codex", "surfaceId", "/dev/ttys001", false},
        {"null surface", "surfaceId", nullptr, true},
        {"device", "sourceDeviceId", "device", true},
        {"empty device", "sourceDeviceId", "", false},
        {"request id that is no UUID", "requestId", "request-1", false},
    });
}

TEST(RemoteAgentResolveRequest, RequestIdOfAnEventText) {
    const std::string upper = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
    const std::string lower = "0e984725-c51c-4bf4-9960-e1c80e27aba0";
    const nlohmann::json valid = {{"requestId", lower}, {"engine", "codex"}};
    nlohmann::json badSurface = valid;
    badSurface["surfaceId"] = "/dev/ttys001";
    const struct {
        const char* name;
        std::optional<std::string> text;
        std::optional<std::string> expected;
    } cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"bare upper-case UUID kept in its case", upper, upper},
        {"bare lower-case UUID", lower, lower},
        {"decoded request", valid.dump(), lower},
        {"valid id but invalid surface", badSurface.dump(), std::nullopt},
        {"UUID with surrounding space", " " + upper, std::nullopt},
        {"other text", "request-1", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteAgentResolveRequest::requestIdIn(c.text), c.expected) << c.name;
}

TEST(RemoteAgentRequests, TextsAreLimitedTo1024Bytes) {
    const nlohmann::json resolve = {{"requestId", kRequestId}, {"engine", "grok"}, {"surfaceId", "/dev/ttys009"}};
    EXPECT_TRUE(RemoteAgentResolveRequest::decode(paddedTo(resolve, 1'024)));
    EXPECT_EQ(RemoteAgentResolveRequest::decode(paddedTo(resolve, 1'025)), std::nullopt);
    EXPECT_TRUE(RemoteAgentBindingRequest::decode(paddedTo(binding(), 1'024)));
    EXPECT_EQ(RemoteAgentBindingRequest::decode(paddedTo(binding(), 1'025)), std::nullopt);
}

TEST(RemoteAgentRequests, EncodedIsNoneForEveryRequestThatWouldNotDecode) {
    const RemoteAgentBindingRequest bind{kRequestId, "device", kSurface, Engine::grok, kSession};
    const RemoteAgentResolveRequest resolve{kRequestId, Engine::claude, "/dev/ttys004", "device"};
    const struct {
        const char* name;
        std::optional<std::string> binding;
        std::optional<std::string> resolve;
    } cases[] = {
        {"valid", bind.encoded(), resolve.encoded()},
        {"widest valid texts",
         RemoteAgentBindingRequest{kRequestId, std::string(256, '"'), kSurface, Engine::claude, kSession}.encoded(),
         RemoteAgentResolveRequest{kRequestId, Engine::grok, "/dev/" + std::string(59, '\\'), std::string(256, '\\')}
             .encoded()},
        {"wrong engine or surface",
         RemoteAgentBindingRequest{kRequestId, "device", kSurface, Engine::codex, kSession}.encoded(),
         RemoteAgentResolveRequest{kRequestId, Engine::codex, "/dev/ttys004"}.encoded()},
        {"empty device", RemoteAgentBindingRequest{kRequestId, "", kSurface, Engine::claude, kSession}.encoded(),
         RemoteAgentResolveRequest{kRequestId, Engine::claude, std::nullopt, ""}.encoded()},
        {"device of 257 bytes",
         RemoteAgentBindingRequest{kRequestId, std::string(257, 'd'), kSurface, Engine::claude, kSession}.encoded(),
         RemoteAgentResolveRequest{kRequestId, Engine::claude, std::nullopt, std::string(257, 'd')}.encoded()},
        {"device that is not UTF-8",
         RemoteAgentBindingRequest{kRequestId, "dev\xff", kSurface, Engine::claude, kSession}.encoded(),
         RemoteAgentResolveRequest{kRequestId, Engine::claude, std::nullopt, "dev\xff"}.encoded()},
        {"request id that is no UUID",
         RemoteAgentBindingRequest{"request-1", "device", kSurface, Engine::claude, kSession}.encoded(),
         RemoteAgentResolveRequest{"request-1", Engine::claude}.encoded()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool valid = std::string_view(c.name).starts_with("valid") || std::string_view(c.name).starts_with("widest");
        EXPECT_EQ(c.binding.has_value(), valid);
        EXPECT_EQ(c.resolve.has_value(), valid);
        if (c.binding) {
            EXPECT_LE(c.binding->size(), RemoteAgentBindingRequest::maximumBytes);
            EXPECT_EQ(RemoteAgentBindingRequest::decode(*c.binding)->encoded(), c.binding);
        }
        if (c.resolve) {
            EXPECT_LE(c.resolve->size(), RemoteAgentResolveRequest::maximumBytes);
            EXPECT_EQ(RemoteAgentResolveRequest::decode(*c.resolve)->encoded(), c.resolve);
        }
    }
    EXPECT_EQ(RemoteAgentBindingRequest::decode(bind.encoded()), bind);
    EXPECT_EQ(RemoteAgentResolveRequest::decode(resolve.encoded()), resolve);
    // Absent optional members are left out, not written as null.
    EXPECT_EQ(nlohmann::json::parse(*RemoteAgentResolveRequest{kRequestId, Engine::codex}.encoded()),
              (nlohmann::json{{"requestId", kRequestId}, {"engine", "codex"}}));
}

TEST(RemoteAgentIdentityPolicy, SurfaceForms) {
    const struct {
        std::string surface;
        bool desktop;   // codex, cursor, computer
        bool terminal;  // claude, grok
    } cases[] = {
        {"app-123", true, false},
        {"app-+123", true, false},
        {"app-0", false, false},
        {"app--5", false, false},
        {"app-", false, false},
        {"app-2147483647", true, false},
        {"app-2147483648", false, false},
        {"app-12a", false, false},
        {"app-" + std::string(27, '0') + "1", true, false},   // 32 bytes
        {"app-" + std::string(28, '0') + "1", false, false},  // 33 bytes
        {"/dev/ttys004", false, true},
        {"/dev/", false, true},
        {"/dev/" + std::string(59, 't'), false, true},  // 64 bytes
        {"/dev/" + std::string(60, 't'), false, false},
        {"/dev/tty\ns004", false, false},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", false, true},
        {"6F9619FF-8B86-D011-B42D-00C04FC964F", false, false},
        {"terminal-app-77", false, true},
        {"terminal-app-0", false, false},
        {"Terminal-app-77", false, false},
        {"dev/ttys004", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteAgentIdentityPolicy::isDesktopSurface(c.surface), c.desktop) << c.surface;
        EXPECT_EQ(RemoteCodexIdentityPolicy::isDesktopSurface(c.surface), c.desktop) << c.surface;
        for (Engine engine : {Engine::codex, Engine::cursor, Engine::computer})
            EXPECT_EQ(RemoteAgentIdentityPolicy::isIdentitySurface(c.surface, engine), c.desktop) << c.surface;
        for (Engine engine : {Engine::claude, Engine::grok})
            EXPECT_EQ(RemoteAgentIdentityPolicy::isIdentitySurface(c.surface, engine), c.terminal) << c.surface;
    }
}

}  // namespace
}  // namespace lumorra::protocol
