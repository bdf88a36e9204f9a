/*
 * Shows a password dialog drawn directly with Xlib and blocks the calling thread until the user
 * confirms or cancels. run() opens a Prompt, whose wait() feeds events to handle(); that returns a
 * response only when the dialog is to end, and wait() then moves the typed bytes into the answer.
 * Key presses edit one UTF-8 buffer and trigger a repaint, which shows bullets in place of the
 * text. Drawing and hit testing take their rectangles from the same functions, so a layout change
 * reaches both. open() must succeed before wait(), which uses the display connection at once.
 */
#include "LumorraPlatform/desktop/SystemSecurePasswordPrompt.h"

#include "linux/desktop/X11AlertWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <array>
#include <optional>

namespace lumorra::platform {

namespace {

using P = SystemSecurePasswordPrompt;

// Left and top edges are inside, right and bottom edges outside: with x = 10 and w = 5, the
// columns 10 to 14 count.
struct Rect {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Sits left of the cancel button with exactly one margin between them: two button widths and two
// margins are taken off the window's width here, one of each there.
Rect confirmButton() {
    return {P::width - P::margin * 2 - P::buttonWidth * 2, P::height - P::margin - P::buttonHeight, P::buttonWidth,
            P::buttonHeight};
}

Rect cancelButton() {
    return {P::width - P::margin - P::buttonWidth, P::height - P::margin - P::buttonHeight, P::buttonWidth, P::buttonHeight};
}

Rect field() { return {P::margin, P::fieldY, SecurePasswordPrompt::fieldWidth, SecurePasswordPrompt::fieldHeight}; }

// The scalars in UTF-8 text: its bytes that do not continue a sequence.
std::size_t scalarCount(const core::SecretBytes& text) {
    // The top two bits are 10 only in a continuation byte, so the bytes C3 A9 count as one scalar.
    std::size_t count = 0;
    for (const std::uint8_t byte : text) count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Owns the window, the input method and the typed secret for one run of the dialog. The words are
// held by reference, so the caller's text must outlive it.
class Prompt {
public:
    // Reserving the full limit up front means that typing, which stops at maxTextBytes, does not
    // reallocate the buffer and leave copies of the password in freed memory.
    explicit Prompt(const SecurePasswordPromptText& words) : words_(words) { typed_.reserve(P::maxTextBytes); }

    ~Prompt() {
        // This body runs before alert_ is destroyed, so the display is still there for these
        // calls. The input context goes before the method it was created from.
        if (alert_.display) XUngrabKeyboard(alert_.display, CurrentTime);
        if (context_) XDestroyIC(context_);
        if (method_) XCloseIM(method_);
    }

    bool open(const std::string& display) {
        if (!alert_.open(display, words_.title, P::width, P::height,
                         ExposureMask | KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask))
            return false;
        // Typed text through the input method when there is one, else the keyboard map's Latin-1.
        method_ = XOpenIM(alert_.display, nullptr, nullptr, nullptr);
        // Both handles may stay null without failing open(); type() then takes the XLookupString
        // route.
        if (method_)
            context_ = XCreateIC(method_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                                 alert_.window, XNFocusWindow, alert_.window, nullptr);
        return true;
    }

    SecurePasswordPrompt::Answer wait() {
        Display* display = alert_.display;
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        for (;;) {
            // XPending() comes first because events may already sit in Xlib's own queue, where
            // poll() on the socket would not see them. It also flushes pending requests. The wait
            // is bounded to 250 ms, after which the queue is checked again.
            if (XPending(display) == 0) ::poll(&descriptor, 1, 250);
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                // The input method sees each event first. Those it consumes, such as the steps of
                // a composed character, must not reach handle() as well.
                if (XFilterEvent(&event, None)) continue;
                if (const auto response = handle(event)) {
                    SecurePasswordPrompt::Answer answer{*response, std::move(typed_)};
                    typed_ = {};
                    return answer;
                }
            }
        }
    }

private:
    void holdKeyboard() {
        // The grab first: once the focus is seen here, no other client gets the keys.
        XGrabKeyboard(alert_.display, alert_.window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSetInputFocus(alert_.display, alert_.window, RevertToParent, CurrentTime);
        XFlush(alert_.display);
    }

    void paint() {
        if (!alert_.hasFaces()) return;
        XClearWindow(alert_.display, alert_.window);
        const int limit = P::width - P::margin * 2;
        const int baseline =
            alert_.paragraph(alert_.title, words_.title, P::margin, P::margin + alert_.title->ascent, limit);
        alert_.paragraph(alert_.body, words_.message, P::margin, baseline + alert_.body->ascent / 2, limit);
        const Rect box = field();
        alert_.rect("#808080", box.x - 1, box.y - 1, box.w + 2, box.h + 2);
        alert_.rect("#ffffff", box.x, box.y, box.w, box.h);
        // Converts a centred line to its baseline: in a box 24 high, ascent 12 and descent 4 give
        // (24 + 12 - 4) / 2 = 16, leaving 4 pixels above and below the text.
        const int textY = box.y + (box.h + alert_.body->ascent - alert_.body->descent) / 2;
        if (typed_.empty()) {
            alert_.text(alert_.body, "#909090", box.x + 6, textY, words_.placeholder);
        } else {
            std::string bullets;
            // One bullet per character rather than per byte, and at most 48, so longer input no
            // longer changes what is drawn.
            const std::size_t shown = std::min<std::size_t>(scalarCount(typed_), 48);
            for (std::size_t i = 0; i < shown; ++i) bullets += "\u2022";
            alert_.text(alert_.body, "#202020", box.x + 6, textY, bullets);
        }
        for (const auto& [rect, label] :
             {std::pair{confirmButton(), &words_.confirm}, std::pair{cancelButton(), &words_.cancel}}) {
            // The confirm button is recognised by its x position, which differs from that of the
            // cancel button, and gets the blue fill.
            alert_.rect(rect.x == confirmButton().x ? "#a8c4f0" : "#c8c8c8", rect.x, rect.y, rect.w, rect.h);
            // A label wider than its button would give a negative offset; the minimum of 4 keeps
            // its start inside the left edge.
            const int x = rect.x + std::max(4, (rect.w - alert_.advance(alert_.body, *label)) / 2);
            const int y = rect.y + (rect.h + alert_.body->ascent - alert_.body->descent) / 2;
            alert_.text(alert_.body, "#202020", x, y, *label);
        }
        XFlush(alert_.display);
    }

    // Removes one whole character, working backwards through continuation bytes to the lead byte:
    // C3 A9 takes two rounds. Each byte is zeroed first, because pop_back() only shortens the
    // buffer and would leave the value in its memory.
    void erase() {
        while (!typed_.empty()) {
            const bool continuation = (typed_.back() & 0xC0) == 0x80;
            typed_.back() = 0;
            typed_.pop_back();
            if (!continuation) break;
        }
    }

    void type(XKeyEvent& key) {
        std::array<char, 64> bytes{};
        KeySym symbol = NoSymbol;
        int length = 0;
        if (context_) {
            Status status = 0;
            length = Xutf8LookupString(context_, &key, bytes.data(), static_cast<int>(bytes.size()), &symbol, &status);
            // Other statuses carry no text. On XBufferOverflow the returned length is the size
            // that would be needed, which can exceed this array, so it must not drive the copy
            // below.
            if (status != XLookupChars && status != XLookupBoth) length = 0;
        } else {
            length = XLookupString(&key, bytes.data(), static_cast<int>(bytes.size()), &symbol, nullptr);
            // Latin-1 to UTF-8.
            std::array<char, 64> utf8{};
            int out = 0;
            // Each Latin-1 character needs up to two bytes, hence the check for two free places
            // before every step.
            for (int i = 0; i < length && out + 2 <= static_cast<int>(utf8.size()); ++i) {
                const auto c = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
                if (c < 0x80) {
                    utf8[static_cast<std::size_t>(out++)] = static_cast<char>(c);
                } else {
                    // For example, E9 splits into C0 | 3 = C3 and 80 | 29 = A9, in hexadecimal.
                    utf8[static_cast<std::size_t>(out++)] = static_cast<char>(0xC0 | (c >> 6));
                    utf8[static_cast<std::size_t>(out++)] = static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            // Overwrites the Latin-1 form, so the shared loop below reads UTF-8 from either route,
            // and the wipes cover both local arrays.
            bytes = utf8;
            length = out;
            core::wipeSecret(utf8.data(), utf8.size());
        }
        for (int i = 0; i < length; ++i) {
            const auto c = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
            if (c < 0x20 || c == 0x7F) continue;  // control characters are no part of a password
            if (typed_.size() < P::maxTextBytes) typed_.push_back(c);
        }
        core::wipeSecret(bytes.data(), bytes.size());
    }

    std::optional<SecurePasswordPrompt::Response> handle(XEvent& event) {
        using Response = SecurePasswordPrompt::Response;
        switch (event.type) {
        case Expose:
            // A count above zero announces further Expose events of the same series; painting on
            // the last one draws the window once.
            if (event.xexpose.count == 0) paint();
            return std::nullopt;
        case MapNotify:
            // Grab and focus wait for this event because X refuses both for a window that is not
            // yet viewable.
            holdKeyboard();
            return std::nullopt;
        case ButtonPress:
            if (event.xbutton.button != Button1) return std::nullopt;
            if (confirmButton().contains(event.xbutton.x, event.xbutton.y)) return Response::confirm;
            if (cancelButton().contains(event.xbutton.x, event.xbutton.y)) return Response::cancel;
            return std::nullopt;
        case KeyPress: {
            // Index 0 is the key's unshifted symbol, so Return, Escape and BackSpace work the same
            // with Shift held.
            const KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter) return Response::confirm;
            if (key == XK_Escape) return Response::cancel;
            if (key == XK_BackSpace) {
                erase();
            } else {
                type(event.xkey);
            }
            paint();
            return std::nullopt;
        }
        case ClientMessage:
            // The window manager's close button arrives as this message and counts as a cancel.
            if (static_cast<Atom>(event.xclient.data.l[0]) == alert_.deleteWindow) return Response::cancel;
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }

    const SecurePasswordPromptText& words_;
    x11::AlertWindow alert_;
    XIM method_ = nullptr;
    XIC context_ = nullptr;
    core::SecretBytes typed_;
};

}  // namespace

SystemSecurePasswordPrompt::SystemSecurePasswordPrompt(std::string display) : display_(std::move(display)) {}

SecurePasswordPrompt::Answer SystemSecurePasswordPrompt::run(const SecurePasswordPromptText& text) {
    Prompt prompt(text);
    // Failure to open is reported by exception, which keeps it distinct from a user's cancel.
    if (!prompt.open(display_)) throw SecurePasswordPromptError(SecurePasswordPromptFault::unavailable, "no display");
    return prompt.wait();
}

}  // namespace lumorra::platform
