/*
 * Each override reads its public field at the time of the call, so a test can change an answer
 * between calls; an unset optional answers nullopt. No lock guards the fields, so they must not
 * change during another thread's call.
 */
#pragma once

#include "LumorraPlatform/system/ConsoleSessionSource.h"

namespace lumorra::testing {

// Answers what the test put in its fields.
class ScriptedConsoleSessionSource final : public platform::ConsoleSessionSource {
public:
    std::optional<platform::SecuritySession> session;
    std::optional<platform::ConsoleProperties> properties;
    uid_t realUID = 501;
    uid_t effectiveUID = 501;
    double uptime = 100.0;

    std::optional<platform::SecuritySession> securitySession() override { return session; }
    std::optional<platform::ConsoleProperties> consoleProperties() override { return properties; }
    uid_t realUserID() override { return realUID; }
    uid_t effectiveUserID() override { return effectiveUID; }
    double uptimeSeconds() override { return uptime; }
};

}  // namespace lumorra::testing
