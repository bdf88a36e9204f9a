/*
 * Pins the JSON that TunnelMethods builds from local evidence, down to key names, nulls and number
 * format. Evidence structs are filled by hand, converted, then compared either as dumped text or
 * key by key. The conversion also reduces sensitive input: paths, provider URLs and model names
 * become flags, ports or counts. Later tests cover the smaller converters for probe outcomes,
 * check times, mode selection and steps.
 */
#include "tunnel/TunnelMethods.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace lumorra::mackit {
namespace {

using Object = NativeJSON::Object;

std::string text(const NativeJSON& value) {
    return value.toJson().dump();
}

// The cast truncates if the clock's tick is coarser than a nanosecond. The rounding cases survive
// that: at microsecond ticks 2'499'999 becomes 2'499 µs, which still rounds to 2 ms.
core::WallPoint at(std::int64_t nanoseconds) {
    return core::WallPoint(std::chrono::duration_cast<core::WallPoint::duration>(std::chrono::nanoseconds(nanoseconds)));
}

TEST(TunnelMethodsJSON, GatewayEvidenceWithoutAProgramKeepsEveryKey) {
    VarnicleLocalEvidence evidence;
    evidence.checkedAt = at(1'700'000'000'123'400'000);
    evidence.gatewayPort = 18789;
    evidence.pluginPort = 18790;
    evidence.gatewayRPC = TunnelProbe::Refused{401};
    evidence.channel = TunnelProbe::TimedOut{};
    evidence.gatewayListener = TunnelListenerEvidence{std::nullopt, false, true};
    // Comparing the whole dump catches added, renamed or dropped keys. Unset optionals must appear
    // as null instead of vanishing, and numbers print as doubles, hence 18789.0. The check time of
    // 1700000000123.4 ms rounds down to 123 at its end.
    EXPECT_EQ(text(TunnelMethods::varnicleJSON(evidence)),
              R"({"channel":"timedOut","checkedAt":1700000000123.0,"config":{"state":"missing"},)"
              R"("executableFound":false,"gatewayListener":{"bindsNonLoopback":true,"ownedByCurrentUser":false,"pid":null},)"
              R"("gatewayPort":18789.0,"gatewayProcessPID":null,"gatewayRPC":{"refused":401.0},"gatewayVersion":null,)"
              R"("mode":"varnicle","pluginInstallation":null,"pluginListener":null,"pluginPort":18790.0})");
}

TEST(TunnelMethodsJSON, GatewayConfigurationAndProgramDetails) {
    VarnicleLocalEvidence evidence;
    evidence.executablePath = "/home/u/.varnicle/bin/varnicle";
    // The nullopt is the plugin port, which must come out as a null key inside the valid config.
    evidence.config = VarnicleConfig::Valid{{18789, std::nullopt, true, true, "my-agent"}};
    evidence.gatewayProcessPID = 42;
    evidence.gatewayVersion = "2026.1.5";
    evidence.pluginInstallation = VarniclePluginInstallation::installed;
    const NativeJSON json = TunnelMethods::varnicleJSON(evidence);
    EXPECT_EQ(*json.find("executableFound"), NativeJSON(true));
    EXPECT_EQ(*json.find("config"), NativeJSON(Object{{"state", "valid"},
                                                      {"gatewayPort", 18789},
                                                      {"pluginPort", nullptr},
                                                      {"relayConfigured", true},
                                                      {"gatewayTokenPresent", true},
                                                      {"subdomain", "my-agent"}}));
    EXPECT_EQ(*json.find("gatewayProcessPID"), NativeJSON(42));
    EXPECT_EQ(*json.find("pluginInstallation"), NativeJSON("installed"));
    EXPECT_EQ(text(json).find("/home/u"), std::string::npos);  // the path itself never leaves
    // An unreadable config carries its state alone, without the port or token keys of a valid one.
    evidence.config = VarnicleConfig::Unreadable{};
    EXPECT_EQ(*TunnelMethods::varnicleJSON(evidence).find("config"), NativeJSON(Object{{"state", "unreadable"}}));
}

TEST(TunnelMethodsJSON, HermesEvidenceShowsNoURLModelOrKey) {
    HermesLocalEvidence evidence;
    evidence.checkedAt = at(2'500'000);
    evidence.config = HermesConfig::Valid{{"my-agent", "http://127.0.0.1:11434", 11434, "llama3", true, true}};
    evidence.service = HermesService::Loaded{};
    // The URL is represented by its port and the three model names by modelCount 3, so neither
    // text may show up in the dump below. The check time of 2.5 ms becomes 3.
    evidence.provider =
        HermesProviderEvidence{"http://127.0.0.1:11434", 11434, TunnelProbe::Ok{}, {"a", "b", "llama3"}, false};
    EXPECT_EQ(text(TunnelMethods::hermesJSON(evidence)),
              R"({"checkedAt":3.0,"config":{"providerPort":11434.0,"relayTokenPresent":true,"state":"valid",)"
              R"("subdomain":"my-agent"},"mode":"hermes","provider":{"discovered":false,"modelCount":3.0,)"
              R"("port":11434.0,"probe":"ok"},"service":{"pid":null,"state":"loaded"}})");

    // A loaded service has a pid key even when the pid is unknown, as the null above shows,
    // whereas notLoaded and unknown have no such key.
    const struct {
        HermesConfigState config;
        HermesServiceState service;
        const char* configJSON;
        const char* serviceJSON;
    } cases[] = {
        {HermesConfig::Missing{}, HermesService::NotLoaded{}, R"({"state":"missing"})", R"({"state":"notLoaded"})"},
        {HermesConfig::Invalid{}, HermesService::Unknown{}, R"({"state":"invalid"})", R"({"state":"unknown"})"},
        {HermesConfig::Missing{}, HermesService::Loaded{7}, R"({"state":"missing"})", R"({"pid":7.0,"state":"loaded"})"},
    };
    for (const auto& c : cases) {
        evidence.config = c.config;
        evidence.service = c.service;
        evidence.provider.reset();
        const NativeJSON json = TunnelMethods::hermesJSON(evidence);
        EXPECT_EQ(text(*json.find("config")), c.configJSON);
        EXPECT_EQ(text(*json.find("service")), c.serviceJSON);
        // find is dereferenced, so the provider key has to exist with a null value when there is
        // no evidence.
        EXPECT_TRUE(json.find("provider")->isNull());
    }
}

TEST(TunnelMethodsJSON, Outcomes) {
    // Refused stays an object even without a status code, so a reader can tell it from the plain
    // string outcomes by its shape.
    const std::pair<TunnelProbeOutcome, const char*> cases[] = {
        {TunnelProbe::Ok{}, R"("ok")"},
        {TunnelProbe::Skipped{}, R"("skipped")"},
        {TunnelProbe::Unreachable{}, R"("unreachable")"},
        {TunnelProbe::TimedOut{}, R"("timedOut")"},
        {TunnelProbe::Refused{}, R"({"refused":null})"},
        {TunnelProbe::Refused{401}, R"({"refused":401.0})"},
    };
    for (const auto& [outcome, json] : cases) EXPECT_EQ(text(TunnelMethods::outcomeJSON(outcome)), json);
}

TEST(TunnelMethodsJSON, CheckTimesRoundToTheNearerMillisecondHalfAwayFromZero) {
    // 2.5 ms giving 3 rules out half-to-even, and -2.5 giving -3 rules out adding a half and
    // flooring. 1'499'900 must give 1: rounding first to 1'500 µs and then to milliseconds would
    // wrongly give 2.
    const std::pair<std::int64_t, double> cases[] = {
        {1'499'900, 1}, {2'500'000, 3}, {2'499'999, 2}, {-2'500'000, -3}, {-1'499'900, -1}, {0, 0},
    };
    for (const auto& [nanoseconds, milliseconds] : cases)
        EXPECT_EQ(TunnelMethods::checkedAtMilliseconds(at(nanoseconds)), milliseconds) << nanoseconds;
}

TEST(TunnelMethodsJSON, EvidenceOfEachModeAndSteps) {
    NativeTunnelState state;
    // A mode without stored evidence yields JSON null, not an object of empty fields.
    EXPECT_TRUE(TunnelMethods::evidenceJSON(TunnelAgentMode::varnicle, state).isNull());
    EXPECT_TRUE(TunnelMethods::evidenceJSON(TunnelAgentMode::hermes, state).isNull());
    state.hermes = HermesLocalEvidence{};
    EXPECT_EQ(*TunnelMethods::evidenceJSON(TunnelAgentMode::hermes, state).find("mode"), NativeJSON("hermes"));
    // Evidence is looked up per mode, so filling hermes must leave the varnicle answer null.
    EXPECT_TRUE(TunnelMethods::evidenceJSON(TunnelAgentMode::varnicle, state).isNull());
    EXPECT_EQ(TunnelMethods::stepJSON(TunnelAgentMode::varnicle, TunnelAgentTransactionStep::installingPlugin),
              NativeJSON(Object{{"mode", "varnicle"}, {"step", "installingPlugin"}}));
}

}  // namespace
}  // namespace lumorra::mackit
