#pragma once

#include "LumorraPlatform/app/AppleScriptRunner.h"

#include <string>
#include <vector>

namespace lumorra::testing {

// Answers every script with `answer` and keeps the sources it was given.
class FakeAppleScriptRunner final : public platform::AppleScriptRunner {
public:
    std::variant<platform::AppleScriptError, std::optional<std::string>> run(std::string_view source) override {
        sources.emplace_back(source);
        return answer;
    }

    std::variant<platform::AppleScriptError, std::optional<std::string>> answer = std::optional<std::string>{};
    std::vector<std::string> sources;
};

}  // namespace lumorra::testing
