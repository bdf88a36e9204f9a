#pragma once

#include "LumorraPlatform/media/VideoCodecHardware.h"

#include <atomic>

namespace lumorra::testing {

// Hardware answers set by the test; counts how often each was asked.
class FixedVideoCodecHardware final : public platform::VideoCodecHardware {
public:
    FixedVideoCodecHardware(bool encodes, bool decodes) : encodes_(encodes), decodes_(decodes) {}

    bool encodesHEVC() const override {
        ++encodeQueries;
        return encodes_;
    }
    bool decodesHEVC() const override {
        ++decodeQueries;
        return decodes_;
    }

    mutable std::atomic<int> encodeQueries{0};
    mutable std::atomic<int> decodeQueries{0};

private:
    bool encodes_;
    bool decodes_;
};

}  // namespace lumorra::testing
