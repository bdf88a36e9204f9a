/*
 * Holds one list of languages, fixed at construction, and hands out a copy of it on each call; the
 * default is an empty list.
 */
#pragma once

#include "LumorraPlatform/system/PreferredLanguages.h"

namespace lumorra::testing {

// Answers whatever languages the test gives it.
class FixedPreferredLanguages final : public platform::PreferredLanguages {
public:
    explicit FixedPreferredLanguages(std::vector<std::string> languages = {}) : languages_(std::move(languages)) {}
    std::vector<std::string> preferredLanguages() const override { return languages_; }

private:
    std::vector<std::string> languages_;
};

}  // namespace lumorra::testing
