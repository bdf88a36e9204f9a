#pragma once

#include "LumorraPlatform/media/TextRecognizer.h"

#include <memory>
#include <mutex>

namespace lumorra::platform {

// Tesseract with its English model, without its word lists (no correction against a dictionary): one
// observation per recognised word. The model is loaded on first use; when it cannot be, every recognition
// fails. One recognition at a time.
class SystemTextRecognizer final : public TextRecognizer {
public:
    SystemTextRecognizer();
    ~SystemTextRecognizer() override;
    SystemTextRecognizer(const SystemTextRecognizer&) = delete;
    SystemTextRecognizer& operator=(const SystemTextRecognizer&) = delete;

    std::optional<std::vector<TextObservation>> recognize(const BgraImage& image) override;

private:
    struct Engine;
    std::mutex lock_;
    std::unique_ptr<Engine> engine_;
    bool loadFailed_ = false;
};

}  // namespace lumorra::platform
