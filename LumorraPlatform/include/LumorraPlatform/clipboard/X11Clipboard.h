#pragma once

#include "LumorraPlatform/clipboard/Pasteboard.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

// The CLIPBOARD selection of an X server. The change count moves at each change of the selection's
// owner that XFixes reports (our own takes are counted when they are made). Types come from TARGETS:
// "UTF8_STRING" and "text/plain;charset=utf-8" are text, "image/png" PNG and "image/tiff" TIFF;
// "x-kde-passwordManagerHint" reads as concealed, "text/uri-list" and "x-special/gnome-copied-files" as
// files, and other targets keep their own names. Writing takes the selection and serves TARGETS and the
// written forms from a thread of its own, in INCR steps above the server's request size; reading
// converts the selection on a second connection and takes INCR replies too. A selection is one item:
// its forms are its targets (those that only ask about or act on it left out), each under the type it
// reads as, or under its own name when an earlier target took that type; writing several items keeps
// the first. A form the owner served in 16- or 32-bit items (a list of atoms or integers) reads as two or
// four bytes an item and is written back in items of that size and under the property type it came with.
// A read stops once it passes `maximumReadBytes`: such a form cannot be read.
class X11Clipboard final : public Pasteboard {
public:
    // The most one form may bring in, INCR steps added up; the pasteboard's largest item.
    static constexpr std::size_t maximumReadBytes = 16'777'216;

    // Connects to `display` (DISPLAY when none); null when there is no server or no XFixes.
    static std::unique_ptr<X11Clipboard> open(std::optional<std::string> display = std::nullopt);
    ~X11Clipboard() override;

    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::int64_t changeCount() const override;
    std::optional<std::vector<std::string>> types() const override;
    std::optional<std::string> string(std::string_view type) const override;
    std::optional<std::vector<std::uint8_t>> data(std::string_view type) const override;
    std::int64_t clearContents() override;
    bool setString(std::string_view string, std::string_view type) override;
    bool setData(std::span<const std::uint8_t> data, std::string_view type) override;
    std::optional<std::vector<std::vector<std::string>>> itemTypes() const override;
    std::optional<std::vector<std::uint8_t>> itemData(std::size_t item, std::string_view type) const override;
    std::size_t itemCapacity() const override;
    bool writeItems(std::span<const PasteboardItem> items) override;

    struct Impl;

private:
    explicit X11Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumorra::platform
