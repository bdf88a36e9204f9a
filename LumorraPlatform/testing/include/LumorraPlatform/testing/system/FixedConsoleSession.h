#pragma once

#include "LumorraPlatform/system/ConsoleSession.h"

namespace lumorra::testing {

// Answers what the test set and counts the questions.
class FixedConsoleSession final : public platform::ConsoleSession {
public:
    bool onConsole = true;
    int questions = 0;

    bool isOnConsole() override {
        ++questions;
        return onConsole;
    }
};

}  // namespace lumorra::testing
