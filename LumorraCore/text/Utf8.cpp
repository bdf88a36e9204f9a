#include "LumorraCore/text/Utf8.h"

#include "LumorraCore/errors/Error.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace lumorra::core {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

namespace {

// How far the bytes at `offset` follow one well-formed sequence: the length the lead byte calls for
// (0 for a byte that cannot lead) and how many of its bytes are in place.
struct SequenceScan {
    std::size_t length = 0;
    std::size_t matched = 0;
};

SequenceScan scanSequence(std::string_view text, std::size_t offset) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return {1, 1};
    std::size_t length = 0;
    // The second byte's range is narrower after E0, ED, F0 and F4: that is what keeps out overlong
    // forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0};
    }
    std::size_t matched = 1;
    if (offset + 1 < text.size() && at(1) >= low && at(1) <= high) {
        matched = 2;
        while (matched < length && offset + matched < text.size() && isContinuation(at(matched))) ++matched;
    }
    return {length, matched};
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t offset) noexcept {
    if (offset >= text.size()) return 0;
    const SequenceScan scan = scanSequence(text, offset);
    return scan.length != 0 && scan.matched == scan.length ? scan.length : 0;
}

std::string repairedUtf8(std::string_view text) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const SequenceScan scan = scanSequence(text, i);
        if (scan.length != 0 && scan.matched == scan.length) {
            out.append(text.substr(i, scan.length));
        } else {
            out.append(replacement);
        }
        i += scan.matched == 0 ? 1 : scan.matched;
    }
    return out;
}

std::size_t firstInvalidUtf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) return i;
        i += length;
    }
    return std::string_view::npos;
}

bool isValidUtf8(std::string_view text) noexcept { return firstInvalidUtf8(text) == std::string_view::npos; }

bool isValidUtf8(std::span<const std::uint8_t> bytes) noexcept {
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

icu::BreakIterator& characterIterator() {
    // Making a break iterator loads rules; one per thread is reused.
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator) {
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            iterator.reset();
            throw Error("icu_failure", u_errorName(status));
        }
    }
    return *iterator;
}

// Calls `boundary(end)` for the end offset of each user-perceived character of an opened UText (in
// its own units) and closes the text.
template <class F>
void forEachGraphemeEnd(UText& text, UErrorCode status, F&& boundary) {
    if (U_FAILURE(status)) throw Error("icu_failure", u_errorName(status));
    icu::BreakIterator* iterator = &characterIterator();
    iterator->setText(&text, status);
    if (U_SUCCESS(status)) {
        iterator->first();
        // Boundaries are offsets in the text's own units.
        for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
            boundary(static_cast<std::size_t>(end));
    }
    // The iterator keeps its own shallow clone; it is reset before every later use.
    utext_close(&text);
    if (U_FAILURE(status)) throw Error("icu_failure", u_errorName(status));
}

// Calls `boundary(end)` for the end offset (in bytes) of each user-perceived character in order.
template <class F>
void forEachGraphemeEnd(std::string_view utf8, F&& boundary) {
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    forEachGraphemeEnd(text, status, boundary);
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) {
    std::size_t count = 0;
    forEachGraphemeEnd(utf8, [&](std::size_t) { ++count; });
    return count;
}

std::vector<std::string_view> graphemeClusters(std::string_view utf8) {
    std::vector<std::string_view> clusters;
    std::size_t start = 0;
    forEachGraphemeEnd(utf8, [&](std::size_t end) {
        clusters.push_back(utf8.substr(start, end - start));
        start = end;
    });
    return clusters;
}

std::vector<std::size_t> graphemeEndsUTF16(std::span<const std::uint16_t> units) {
    std::vector<std::size_t> ends;
    if (units.empty()) return ends;
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    // A UChar text is read in place: no chunk of it is copied into a buffer of ICU's.
    utext_openUChars(&text, reinterpret_cast<const UChar*>(units.data()), static_cast<int64_t>(units.size()), &status);
    forEachGraphemeEnd(text, status, [&](std::size_t end) { ends.push_back(end); });
    return ends;
}

std::string nfc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normaliser = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw Error("icu_failure", u_errorName(status));
    std::string wellFormed;
    if (!isValidUtf8(utf8)) {
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
            .toUTF8String(wellFormed);
        utf8 = wellFormed;
    }
    const icu::StringPiece source(utf8.data(), static_cast<int32_t>(utf8.size()));
    if (normaliser->isNormalizedUTF8(source, status) && U_SUCCESS(status)) return std::string(utf8);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    status = U_ZERO_ERROR;
    normaliser->normalizeUTF8(0, source, sink, nullptr, status);
    if (U_FAILURE(status)) throw Error("icu_failure", u_errorName(status));
    return out;
}

std::size_t utf8PrefixWhile(std::string_view text, bool (*keep)(char32_t)) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t end = 0;
    while (end < length) {
        int32_t next = end;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !keep(static_cast<char32_t>(c))) break;
        end = next;
    }
    return static_cast<std::size_t>(end);
}

std::size_t utf8SuffixWhile(std::string_view text, bool (*keep)(char32_t)) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = length;
    while (start > 0) {
        int32_t previous = start;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !keep(static_cast<char32_t>(c))) break;
        start = previous;
    }
    return static_cast<std::size_t>(length - start);
}

}  // namespace lumorra::core
