/*
 * Reads English text from a BGRA image with Tesseract and returns the words with their boxes. The
 * first valid request loads the engine, which later ones reuse; a failed load is remembered and
 * not tried again. Each request turns the image grey, runs recognition and walks the resulting
 * words. The lock covers all of this, because the engine holds the current image and results
 * between its calls.
 */
#include "LumorraPlatform/media/SystemTextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumorra::platform {

struct SystemTextRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

SystemTextRecognizer::SystemTextRecognizer() = default;

SystemTextRecognizer::~SystemTextRecognizer() {
    if (engine_) engine_->api.End();
}

namespace {

// Luma of each BGRA pixel: the recogniser reads grey levels, and this keeps the channel order ours.
std::vector<std::uint8_t> greyOf(const BgraImage& image) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(image.width * image.height));
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint8_t* pixel = image.pixels.data() + i * 4;
        // The weights add up to 256, so the shift divides by their sum, and 128 rounds to nearest:
        // white stays 255 and pure red becomes 77. The fourth byte is ignored.
        grey[i] = static_cast<std::uint8_t>((pixel[0] * 29u + pixel[1] * 150u + pixel[2] * 77u + 128u) >> 8);
    }
    return grey;
}

}  // namespace

std::optional<std::vector<TextObservation>> SystemTextRecognizer::recognize(const BgraImage& image) {
    // The grey conversion reads four bytes per pixel without further checks, so the buffer must
    // match the dimensions exactly, with no row padding.
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != static_cast<std::size_t>(image.width * image.height * 4)) {
        return std::nullopt;
    }
    std::scoped_lock hold(lock_);
    if (!engine_) {
        if (loadFailed_) return std::nullopt;
        auto engine = std::make_unique<Engine>();
        // Word lists only load at start; without them the words are read as they stand.
        const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
        const std::vector<std::string> values{"0", "0"};
        if (engine->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
            loadFailed_ = true;
            return std::nullopt;
        }
        engine->api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        // Stored only once fully set up, so a non-null engine is ready to use.
        engine_ = std::move(engine);
    }
    tesseract::TessBaseAPI& api = engine_->api;
    const std::vector<std::uint8_t> grey = greyOf(image);
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    api.SetImage(grey.data(), width, height, 1, width);
    api.SetSourceResolution(144);  // screen text; keeps the recogniser from guessing
    const bool recognised = api.Recognize(nullptr) == 0;
    std::vector<TextObservation> observations;
    if (recognised) {
        std::unique_ptr<tesseract::ResultIterator> words(api.GetIterator());
        if (words) {
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                // In a do-while loop, continue still evaluates the condition, so a word without a
                // box is skipped and the walk moves on.
                if (!words->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
                // In a 200 by 100 image, a word with left 20, top 10, right 60 and bottom 30 gets
                // x 0.1, y 0.7, width 0.2 and height 0.2.
                TextObservation observation;
                // Pixel boxes from the top-left become fractions from the bottom-left.
                observation.box = {static_cast<double>(left) / width, static_cast<double>(height - bottom) / height,
                                   static_cast<double>(right - left) / width,
                                   static_cast<double>(bottom - top) / height};
                // Tesseract hands over an array that the caller must delete. A word without text
                // is still reported with its box.
                const std::unique_ptr<char[]> text(words->GetUTF8Text(tesseract::RIL_WORD));
                if (text && text[0] != '\0') observation.text = std::string(text.get());
                observations.push_back(std::move(observation));
            } while (words->Next(tesseract::RIL_WORD));
        }
    }
    // Drops the image and results but keeps the loaded model. The word iterator points into those
    // results, so it has to be gone by now.
    api.Clear();
    // No value means recognition failed; an empty list means it ran and found no words.
    if (!recognised) return std::nullopt;
    return observations;
}

}  // namespace lumorra::platform
