#pragma once

#include "LumorraPlatform/media/BgraImage.h"

#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// A rectangle as fractions of an image's width and height, its origin at the bottom-left corner.
struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const NormalizedRect&) const = default;
};

// One piece of text found in an image: where it is and the recogniser's best reading of it, if any.
struct TextObservation {
    NormalizedRect box;
    std::optional<std::string> text;  // UTF-8

    bool operator==(const TextObservation&) const = default;
};

// On-device recognition of English text, as accurate as the recogniser goes and without correcting
// words against a dictionary. Runs synchronously on the calling thread.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The observations in the recogniser's order; none when recognition failed.
    virtual std::optional<std::vector<TextObservation>> recognize(const BgraImage& image) = 0;
};

}  // namespace lumorra::platform
