#include "LumorraRemoteMac/capture/HostCaptureContentEvidence.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using platform::CaptureSample;
using platform::PlatformDictionary;

TEST(HostCaptureContentEvidenceTest, OnlyACompleteStatusInTheFirstAttachmentIsNewContent) {
    const std::string key(CaptureSample::frameStatusKey);
    const std::vector<std::pair<std::optional<std::vector<PlatformDictionary>>, bool>> cases{
        {std::vector<PlatformDictionary>{{{key, std::int64_t{0}}}}, true},
        {std::nullopt, false},
        {std::vector<PlatformDictionary>{}, false},
        {std::vector<PlatformDictionary>{{}}, false},
        {std::vector<PlatformDictionary>{{{key, std::int64_t{1}}}}, false},  // idle
        {std::vector<PlatformDictionary>{{{key, std::int64_t{4}}}}, false},  // started
        {std::vector<PlatformDictionary>{{{key, 0.0}}}, false},
        {std::vector<PlatformDictionary>{{{key, std::string("0")}}}, false},
        {std::vector<PlatformDictionary>{{{key, false}}}, false},
        // Only the first dictionary is read.
        {std::vector<PlatformDictionary>{{}, {{key, std::int64_t{0}}}}, false},
        {std::vector<PlatformDictionary>{{{key, std::int64_t{0}}}, {{key, std::int64_t{1}}}}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CaptureSample sample;
        sample.attachments = cases[i].first;
        EXPECT_EQ(HostCaptureContentEvidence::hasNewContent(sample), cases[i].second) << "case " << i;
    }
}

}  // namespace
}  // namespace lumorra::host
