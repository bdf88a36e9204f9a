/*
 * Finds the file behind the desktop's current background, first by asking gsettings and then by
 * scanning Xfce's XML settings. currentPicture() sets that order: gsettingsValue() runs one child
 * process per key and strips the quoting from its output, while xfcePicture() picks tags out of
 * the file with the small parsers at the top. Both routes end in localPath(), which turns a file
 * URI or an absolute path into a filesystem path or rejects it. A value that cannot be parsed
 * becomes an empty optional, so the search falls through to the next candidate or ends without a
 * picture.
 */
#include "LumorraPlatform/desktop/SystemDesktopPictureSource.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/process/Process.h"
#include "LumorraCore/text/Utf8.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>

namespace lumorra::platform {

namespace {

// 4 << 20 is 4,194,304 bytes, the most that is requested from the Xfce settings file.
constexpr std::size_t maximumSettingsBytes = 4u << 20;

// Gives 0 to 15, or -1 for a character that is no hex digit; callers must test the sign before
// combining two digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes to raw bytes, so "a%20b" gives "a b" and "%C3%A9" gives the two bytes of one character.
// The result may hold a NUL or malformed UTF-8; localPath() checks for both afterwards.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: for "%4" the size is 2, so i + 2 reaches it and
        // the whole text is refused rather than read past its end.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// XML character references and the five predefined entities of an attribute value.
std::optional<std::string> xmlUnescaped(std::string_view text) {
    // Each entity is replaced once and its output is not scanned again, so "&amp;lt;" becomes the
    // literal "&lt;" and not "<".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name == "amp") out.push_back('&');
        else if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else return std::nullopt;  // numeric references never occur in a path worth showing
        i = end;
    }
    return out;
}

// The value of `attribute` in the text of one tag.
std::optional<std::string_view> attributeOf(std::string_view tag, std::string_view attribute) {
    std::size_t at = 0;
    // A match counts only after a space, tab or newline and directly before '=', so looking for
    // "name" skips "xname=". The search position moves past each match before the checks, which
    // lets every `continue` make progress. The returned view points into the tag's own text and
    // lives no longer than that.
    while ((at = tag.find(attribute, at)) != std::string_view::npos) {
        const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
        std::size_t next = at + attribute.size();
        at = next;
        if (!starts || next + 1 >= tag.size() || tag[next] != '=') continue;
        const char quote = tag[next + 1];
        if (quote != '"' && quote != '\'') continue;
        const std::size_t close = tag.find(quote, next + 2);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(next + 2, close - next - 2);
    }
    return std::nullopt;
}

}  // namespace

SystemDesktopPictureSource::SystemDesktopPictureSource(std::filesystem::path gsettings,
                                                       std::filesystem::path configHome, core::Clock& clock)
    : gsettings_(std::move(gsettings)), configHome_(std::move(configHome)), clock_(clock) {}

// A variable that is unset, empty or relative is ignored. With neither usable, configHome stays
// empty and xfcePicture() gives up at once instead of looking below the working directory.
SystemDesktopPictureSource SystemDesktopPictureSource::fromEnvironment() {
    std::filesystem::path configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        configHome = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        configHome = std::filesystem::path(home) / ".config";
    }
    return SystemDesktopPictureSource("/usr/bin/gsettings", std::move(configHome));
}

core::asio::awaitable<std::optional<std::filesystem::path>> SystemDesktopPictureSource::currentPicture() {
    // Testing for the executable first avoids starting child processes that cannot run on a
    // desktop without gsettings.
    if (::access(gsettings_.c_str(), X_OK) == 0) {
        const std::optional<std::string> scheme = co_await gsettingsValue("org.gnome.desktop.interface", "color-scheme");
        std::optional<std::string> uri;
        if (scheme == "prefer-dark") uri = co_await gsettingsValue("org.gnome.desktop.background", "picture-uri-dark");
        // The light key serves both as the normal case and as the fallback when the dark one is
        // unreadable or empty. An empty optional never equals "prefer-dark", so a failed scheme
        // lookup also lands here.
        if (!uri || uri->empty()) uri = co_await gsettingsValue("org.gnome.desktop.background", "picture-uri");
        if (uri) {
            if (std::optional<std::filesystem::path> path = localPath(*uri)) co_return path;
        }
    }
    co_return xfcePicture();
}

// Schema and key are taken by value because this is a coroutine: the strings must not depend on
// the caller's temporaries once it suspends.
core::asio::awaitable<std::optional<std::string>> SystemDesktopPictureSource::gsettingsValue(std::string schema,
                                                                                           std::string key) {
    core::ProcessSpec spec;
    spec.executable = gsettings_.string();
    spec.arguments = {"get", std::move(schema), std::move(key)};
    spec.outputLimit = 64u << 10;
    spec.timeout = std::chrono::seconds(2);
    spec.clock = &clock_;
    const core::ProcessResult result = co_await core::runProcess(std::move(spec));
    // Output cut at the 64 KiB limit is discarded whole, since a partial value could not be
    // trusted to name the right file.
    if (result.status != 0 || result.outputTruncated) co_return std::nullopt;
    std::string printed(result.standardOutput.begin(), result.standardOutput.end());
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
    co_return gvariantString(printed);
}

std::optional<std::filesystem::path> SystemDesktopPictureSource::xfcePicture() const {
    if (configHome_.empty()) return std::nullopt;
    const auto file = configHome_ / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-desktop.xml";
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        // A thrown error and an empty result are treated alike: there is no Xfce picture to
        // report.
        bytes = core::readRegularFile(file, maximumSettingsBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Properties come in screen and monitor order; the first picture is the main screen's.
    std::size_t at = 0;
    // Closing tags begin with "</" and so do not match. Each opening tag is examined by itself,
    // without tracking how properties nest.
    while ((at = text.find("<property", at)) != std::string_view::npos) {
        const std::size_t end = text.find('>', at);
        if (end == std::string_view::npos) break;
        const std::string_view tag = text.substr(at, end - at);
        at = end;
        if (attributeOf(tag, "name") != "last-image") continue;
        const std::optional<std::string_view> value = attributeOf(tag, "value");
        if (!value) continue;
        const std::optional<std::string> unescaped = xmlUnescaped(*value);
        // A value that fails here or in localPath() does not end the scan; a later last-image
        // property may still supply the path.
        if (!unescaped || !core::isValidUtf8(*unescaped)) continue;
        if (std::optional<std::filesystem::path> path = localPath(*unescaped)) return path;
    }
    return std::nullopt;
}

// Undoes the quoting of one printed string: 'it\'s' in single quotes yields it's. The opening and
// closing quotes must be the same character, and anything else, such as a bare number, is refused.
std::optional<std::string> SystemDesktopPictureSource::gvariantString(std::string_view printed) {
    if (printed.size() < 2) return std::nullopt;
    const char quote = printed.front();
    if ((quote != '\'' && quote != '"') || printed.back() != quote) return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < printed.size(); ++i) {
        char c = printed[i];
        if (c == quote) return std::nullopt;  // an unescaped quote inside: not one string
        if (c == '\\') {
            // The character after a backslash must come before the closing quote. In the four
            // characters 'a\' the backslash sits at index 2, and 2 + 2 reaches the size, so the
            // text is refused.
            if (i + 2 >= printed.size()) return std::nullopt;
            c = printed[++i];
            switch (c) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case 'r': c = '\r'; break;
            case '\\': case '\'': case '"': break;
            default: return std::nullopt;  // \u escapes never occur in a picture's path
            }
        }
        out.push_back(c);
    }
    if (!core::isValidUtf8(out)) return std::nullopt;
    return out;
}

std::optional<std::filesystem::path> SystemDesktopPictureSource::localPath(std::string_view uriOrPath) {
    std::string_view rest = uriOrPath;
    std::optional<std::string> decoded;
    if (rest.starts_with('/')) {
        decoded = std::string(rest);
    } else {
        constexpr std::string_view scheme = "file://";
        if (rest.size() < scheme.size()) return std::nullopt;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = rest[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return std::nullopt;
        }
        rest.remove_prefix(scheme.size());
        // Only the host name is removed and its slash stays, so "localhost/home/a.png" becomes
        // "/home/a.png".
        if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
        if (!rest.starts_with('/')) return std::nullopt;  // another host's file
        // The cut comes before decoding, so an escaped "%3F" or "%23" remains part of the file
        // name. With neither mark present, npos makes substr() take everything.
        const std::size_t query = rest.find_first_of("?#");
        decoded = percentDecoded(rest.substr(0, query));
    }
    // An embedded NUL is refused because C file calls would stop there and open a different,
    // shorter path.
    if (!decoded || decoded->find('\0') != std::string::npos || !core::isValidUtf8(*decoded)) return std::nullopt;
    return std::filesystem::path(*decoded);
}

}  // namespace lumorra::platform
