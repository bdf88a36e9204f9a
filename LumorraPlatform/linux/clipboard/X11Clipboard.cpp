#include "LumorraPlatform/clipboard/X11Clipboard.h"

#include "linux/support/XlibDisplays.h"
#include "LumorraCore/text/Utf8.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace lumorra::platform {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// How long a read waits for the owner, and a write for its own thread.
constexpr auto kReplyBound = std::chrono::seconds(3);

// A requestor that vanished mid-transfer makes BadWindow errors, which Xlib's default handler turns
// into an exit. The handler is process-wide in Xlib; ours only ignores.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignoreXError); });
}

struct Atoms {
    Atom clipboard, targets, incr, utf8, textPlainUtf8, png, tiff, property;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          incr(XInternAtom(d, "INCR", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)),
          textPlainUtf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
          png(XInternAtom(d, "image/png", False)),
          tiff(XInternAtom(d, "image/tiff", False)),
          property(XInternAtom(d, "LUMORRA_CLIPBOARD", False)) {}
};

// The pasteboard type a target reads as.
std::string typeOfTarget(const std::string& target) {
    if (target == "UTF8_STRING" || target == "text/plain;charset=utf-8") return std::string(PasteboardType::string);
    if (target == "image/png") return std::string(PasteboardType::png);
    if (target == "image/tiff") return std::string(PasteboardType::tiff);
    if (target == "x-kde-passwordManagerHint") return std::string(PasteboardType::concealed);
    if (target == "text/uri-list" || target == "x-special/gnome-copied-files") {
        return std::string(PasteboardType::fileURL);
    }
    return target;
}

// The targets a written type is served as: the mapping above, turned round.
std::vector<std::string> targetsOfType(std::string_view type) {
    if (type == PasteboardType::string) return {"UTF8_STRING", "text/plain;charset=utf-8"};
    if (type == PasteboardType::png) return {"image/png"};
    if (type == PasteboardType::tiff) return {"image/tiff"};
    if (type == PasteboardType::concealed) return {"x-kde-passwordManagerHint"};
    if (type == PasteboardType::fileURL) return {"text/uri-list"};
    if (type.empty()) return {};
    return {std::string(type)};
}

// Targets that ask about the selection or act on it rather than give a form of it.
bool isMetaTarget(std::string_view name) {
    static constexpr std::string_view meta[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                                "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};
    return std::find(std::begin(meta), std::end(meta), name) != std::end(meta);
}

// Sets `property` to `data`, which holds items of `format` bits packed as they were read (32-bit items
// in four bytes each, not in the longs Xlib takes).
void putProperty(Display* d, Window window, Atom property, Atom type, int format, const std::uint8_t* data,
                 std::size_t size) {
    if (format == 32) {
        std::vector<long> items(size / 4);
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::uint32_t item = 0;
            std::memcpy(&item, data + i * 4, 4);
            items[i] = static_cast<long>(item);
        }
        XChangeProperty(d, window, property, type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    } else if (format == 16) {
        std::vector<short> items(size / 2);
        std::memcpy(items.data(), data, items.size() * 2);
        XChangeProperty(d, window, property, type, 16, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    } else {
        XChangeProperty(d, window, property, type, 8, PropModeReplace, data, static_cast<int>(size));
    }
}

// Waits for the next event on `d` that `match` accepts, dropping the others, until `deadline`.
template <class Match>
bool nextEvent(Display* d, XEvent& event, Clock::time_point deadline, Match match) {
    for (;;) {
        while (XPending(d) > 0) {
            XNextEvent(d, &event);
            if (match(event)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

}  // namespace

struct X11Clipboard::Impl {
    // One form the selection is served in: its property type (the target when None) and the size of its
    // items, as the owner it was read from served it.
    struct Form {
        Atom target;
        std::shared_ptr<const Bytes> data;
        Atom type = None;
        int format = 8;
    };
    // How a target was last read, where it came in 16- or 32-bit items.
    struct Shape {
        Atom type;
        int format;
    };
    // An INCR reply in progress: the requestor deletes the property to ask for the next step.
    struct Incremental {
        Window requestor;
        Atom property;
        Atom type;
        int format;
        std::shared_ptr<const Bytes> data;
        std::size_t offset = 0;
    };
    struct Command {
        std::vector<Form> forms;  // to serve from now on; empty: drop the contents
        bool take = false;
        std::promise<bool> done;
    };

    Display* owner = nullptr;   // the serving thread's connection
    Display* reader = nullptr;  // reads, under readerMutex
    Window ownerWindow = 0;
    Window readerWindow = 0;
    std::optional<Atoms> ownerAtoms;
    std::optional<Atoms> readerAtoms;
    int fixesEventBase = 0;
    std::size_t maxStep = 0;
    int wakeFd = -1;

    std::atomic<std::int64_t> changes{0};
    mutable std::mutex readerMutex;
    mutable std::map<Atom, Shape> shapes;  // under readerMutex

    std::mutex commandMutex;
    std::deque<std::shared_ptr<Command>> commands;
    bool stopping = false;
    std::thread thread;

    // The serving thread's own state.
    std::vector<Form> forms;
    bool owning = false;
    std::vector<Incremental> incremental;

    ~Impl() {
        if (thread.joinable()) {
            {
                std::scoped_lock lock(commandMutex);
                stopping = true;
            }
            wake();
            thread.join();
        }
        if (wakeFd >= 0) ::close(wakeFd);
        if (owner) xlib::closeDisplay(owner);
        if (reader) xlib::closeDisplay(reader);
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }

    // --- the serving thread ---

    void run() {
        for (;;) {
            std::deque<std::shared_ptr<Command>> todo;
            {
                std::scoped_lock lock(commandMutex);
                if (stopping) return;
                todo.swap(commands);
            }
            for (auto& command : todo) apply(*command);
            // XPending flushes and reads what has arrived. Only when it finds nothing may the thread sleep
            // on the socket: any other flush can pull events into the library's queue, where poll does
            // not see them.
            while (XPending(owner) > 0) {
                XEvent event;
                XNextEvent(owner, &event);
                handle(event);
            }
            pollfd fds[2] = {{ConnectionNumber(owner), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wakeFd, &count, sizeof count);
            }
        }
    }

    void apply(Command& command) {
        if (!command.take) {
            forms.clear();
            command.done.set_value(true);
            return;
        }
        for (Form& form : command.forms) {
            auto same = std::find_if(forms.begin(), forms.end(), [&](const Form& f) { return f.target == form.target; });
            if (same != forms.end()) {
                *same = form;
            } else {
                forms.push_back(form);
            }
        }
        XSetSelectionOwner(owner, ownerAtoms->clipboard, ownerWindow, CurrentTime);
        owning = XGetSelectionOwner(owner, ownerAtoms->clipboard) == ownerWindow;
        if (owning) ++changes;
        command.done.set_value(owning);
    }

    void handle(XEvent& event) {
        const Atoms& atoms = *ownerAtoms;
        if (event.type == fixesEventBase + XFixesSelectionNotify) {
            const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
            // Our own takes were counted when they were made.
            if (notify->selection == atoms.clipboard && notify->owner != ownerWindow) ++changes;
        } else if (event.type == SelectionClear) {
            if (event.xselectionclear.selection == atoms.clipboard) {
                owning = false;
                forms.clear();
            }
        } else if (event.type == SelectionRequest) {
            serve(event.xselectionrequest);
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            step(event.xproperty.window, event.xproperty.atom);
        }
    }

    void serve(const XSelectionRequestEvent& request) {
        const Atoms& atoms = *ownerAtoms;
        // Clients of the old convention name no property: the target is the property then.
        const Atom property = request.property == None ? request.target : request.property;
        bool served = false;
        if (owning && request.selection == atoms.clipboard) {
            if (request.target == atoms.targets) {
                std::vector<long> list{static_cast<long>(atoms.targets)};
                for (const Form& form : forms) list.push_back(static_cast<long>(form.target));
                XChangeProperty(owner, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                served = true;
            } else {
                auto form = std::find_if(forms.begin(), forms.end(),
                                         [&](const Form& f) { return f.target == request.target; });
                if (form != forms.end()) {
                    served = true;
                    const Bytes& data = *form->data;
                    const Atom type = form->type == None ? form->target : form->type;
                    if (data.size() > maxStep) {
                        // The requestor asks for each step by deleting the property.
                        XSelectInput(owner, request.requestor, PropertyChangeMask);
                        const long size = static_cast<long>(data.size());
                        XChangeProperty(owner, request.requestor, property, atoms.incr, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&size), 1);
                        incremental.push_back(Incremental{request.requestor, property, type, form->format, form->data});
                    } else {
                        putProperty(owner, request.requestor, property, type, form->format, data.data(), data.size());
                    }
                }
            }
        }
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = owner;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = served ? property : None;
        reply.xselection.time = request.time;
        XSendEvent(owner, request.requestor, False, NoEventMask, &reply);
    }

    void step(Window window, Atom property) {
        auto transfer = std::find_if(incremental.begin(), incremental.end(), [&](const Incremental& t) {
            return t.requestor == window && t.property == property;
        });
        if (transfer == incremental.end()) return;
        const Bytes& data = *transfer->data;
        // Whole items only.
        const std::size_t unit = static_cast<std::size_t>(transfer->format / 8);
        const std::size_t size = std::min(maxStep - maxStep % unit, data.size() - transfer->offset);
        // A step of zero bytes ends the transfer.
        putProperty(owner, window, property, transfer->type, transfer->format, data.data() + transfer->offset, size);
        transfer->offset += size;
        if (size == 0) {
            incremental.erase(transfer);
            const bool more = std::any_of(incremental.begin(), incremental.end(),
                                          [&](const Incremental& t) { return t.requestor == window; });
            if (!more) XSelectInput(owner, window, NoEventMask);
        }
    }

    bool submit(std::vector<Form> newForms, bool take) {
        auto command = std::make_shared<Command>();
        command->forms = std::move(newForms);
        command->take = take;
        auto done = command->done.get_future();
        {
            std::scoped_lock lock(commandMutex);
            commands.push_back(command);
        }
        wake();
        if (done.wait_for(kReplyBound) != std::future_status::ready) return false;
        return done.get();
    }

    // --- reads, on the reader connection ---

    // The selection converted to `target`; none when nobody owns it, the owner refuses or does not
    // answer in time, or it would come to more than the largest read. Remembers the shape of what came in
    // items wider than a byte, so that writing it back serves it so again.
    std::optional<Bytes> convert(Atom target) const {
        std::scoped_lock lock(readerMutex);
        const Atoms& atoms = *readerAtoms;
        if (XGetSelectionOwner(reader, atoms.clipboard) == None) return std::nullopt;
        // Stale events of an earlier read that timed out.
        while (XPending(reader) > 0) {
            XEvent stale;
            XNextEvent(reader, &stale);
        }
        XDeleteProperty(reader, readerWindow, atoms.property);
        XConvertSelection(reader, atoms.clipboard, target, atoms.property, readerWindow, CurrentTime);
        XFlush(reader);
        const auto deadline = Clock::now() + kReplyBound;
        XEvent event;
        const bool answered = nextEvent(reader, event, deadline, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == readerWindow &&
                   e.xselection.selection == atoms.clipboard;
        });
        if (!answered || event.xselection.property == None) return std::nullopt;

        Atom type = None;
        int format = 0;
        auto first = take(type, format, X11Clipboard::maximumReadBytes);
        if (!first) return std::nullopt;
        if (type != atoms.incr) {
            remember(target, type, format);
            return first;
        }
        // INCR: the owner announces at least this much.
        if (first->size() == 4) {
            std::uint32_t announced = 0;
            std::memcpy(&announced, first->data(), 4);
            if (announced > X11Clipboard::maximumReadBytes) return std::nullopt;
        }
        // Every deletion (in take) asks for the next step; an empty step ends it.
        Bytes whole;
        for (;;) {
            const bool more = nextEvent(reader, event, Clock::now() + kReplyBound, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == readerWindow &&
                       e.xproperty.atom == atoms.property && e.xproperty.state == PropertyNewValue;
            });
            if (!more) return std::nullopt;
            auto part = take(type, format, X11Clipboard::maximumReadBytes - whole.size());
            if (!part) return std::nullopt;
            if (part->empty()) {
                remember(target, type, format);
                return whole;
            }
            whole.insert(whole.end(), part->begin(), part->end());
        }
    }

    void remember(Atom target, Atom type, int format) const {
        if (format == 16 || format == 32) {
            shapes[target] = Shape{type, format};
        } else {
            shapes.erase(target);
        }
    }

    // Reads and deletes our property, at most `budget` bytes of it (none when it holds more); 16- and
    // 32-bit items come as two and four bytes each.
    std::optional<Bytes> take(Atom& type, int& format, std::size_t budget) const {
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        // In 32-bit units: one more than the budget, so that more than it shows.
        const long units = static_cast<long>(budget / 4 + 1);
        if (XGetWindowProperty(reader, readerWindow, readerAtoms->property, 0, units, True, AnyPropertyType, &type,
                               &format, &count, &after, &value) != Success) {
            return std::nullopt;
        }
        Bytes bytes;
        if (value) {
            if (format == 32) {
                bytes.resize(count * 4);
                for (unsigned long i = 0; i < count; ++i) {
                    const auto item = static_cast<std::uint32_t>(reinterpret_cast<const long*>(value)[i]);
                    std::memcpy(bytes.data() + i * 4, &item, 4);
                }
            } else {
                const std::size_t unit = format == 16 ? sizeof(short) : 1;
                bytes.assign(value, value + count * unit);
            }
            XFree(value);
        }
        if (type == None || after > 0 || bytes.size() > budget) return std::nullopt;
        return bytes;
    }

    std::optional<std::vector<Atom>> targets() const {
        auto raw = convert(readerAtoms->targets);
        if (!raw) return std::nullopt;
        std::vector<Atom> atoms(raw->size() / 4);
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            std::uint32_t item = 0;
            std::memcpy(&item, raw->data() + i * 4, 4);
            atoms[i] = static_cast<Atom>(item);
        }
        return atoms;
    }

    // The selection as one item: each form once under its type, in the owner's order. A target whose
    // type an earlier one took keeps its own name, so that writing the item back serves every form.
    std::vector<std::pair<std::string, Atom>> item() const {
        std::vector<std::pair<std::string, Atom>> forms;
        const auto listed = targets();
        if (!listed) return forms;
        const auto taken = [&](const std::string& type) {
            return std::any_of(forms.begin(), forms.end(), [&](const auto& form) { return form.first == type; });
        };
        for (Atom target : *listed) {
            const std::string name = atomName(target);
            if (name.empty() || isMetaTarget(name)) continue;
            std::string type = typeOfTarget(name);
            if (taken(type)) type = name;
            if (!taken(type)) forms.emplace_back(std::move(type), target);
        }
        return forms;
    }

    std::optional<Shape> shapeOf(Atom target) const {
        std::scoped_lock lock(readerMutex);
        const auto found = shapes.find(target);
        if (found == shapes.end()) return std::nullopt;
        return found->second;
    }

    Atom intern(const std::string& name) const {
        std::scoped_lock lock(readerMutex);
        return XInternAtom(reader, name.c_str(), False);
    }

    std::string atomName(Atom atom) const {
        std::scoped_lock lock(readerMutex);
        char* name = XGetAtomName(reader, atom);
        if (!name) return {};
        std::string text(name);
        XFree(name);
        return text;
    }
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(std::optional<std::string> display) {
    if (!display) {
        const char* fromEnvironment = std::getenv("DISPLAY");
        if (!fromEnvironment || !*fromEnvironment) return nullptr;
        display = fromEnvironment;
    }
    installErrorHandler();
    auto impl = std::make_unique<Impl>();
    impl->owner = xlib::openDisplay(display->c_str());
    impl->reader = xlib::openDisplay(display->c_str());
    if (!impl->owner || !impl->reader) return nullptr;
    int errorBase = 0;
    if (!XFixesQueryExtension(impl->owner, &impl->fixesEventBase, &errorBase)) return nullptr;
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) return nullptr;
    impl->ownerAtoms.emplace(impl->owner);
    impl->readerAtoms.emplace(impl->reader);
    // Room for the request's own header in every step.
    impl->maxStep = static_cast<std::size_t>(XMaxRequestSize(impl->owner)) * 4 - 64;

    Display* o = impl->owner;
    impl->ownerWindow = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(o, DefaultRootWindow(o), impl->ownerAtoms->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    Display* r = impl->reader;
    impl->readerWindow = XCreateSimpleWindow(r, DefaultRootWindow(r), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(r, impl->readerWindow, PropertyChangeMask);
    XSync(o, False);
    XSync(r, False);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

std::int64_t X11Clipboard::changeCount() const { return impl_->changes.load(); }

std::optional<std::vector<std::string>> X11Clipboard::types() const {
    const auto targets = impl_->targets();
    if (!targets || targets->empty()) return std::nullopt;
    std::vector<std::string> types;
    for (Atom target : *targets) {
        if (target == impl_->readerAtoms->targets) continue;
        std::string type = typeOfTarget(impl_->atomName(target));
        if (!type.empty() && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    if (types.empty()) return std::nullopt;
    return types;
}

std::optional<std::string> X11Clipboard::string(std::string_view type) const {
    if (type != PasteboardType::string) return std::nullopt;
    auto bytes = impl_->convert(impl_->readerAtoms->utf8);
    if (!bytes) bytes = impl_->convert(impl_->readerAtoms->textPlainUtf8);
    if (!bytes || !core::isValidUtf8(std::span<const std::uint8_t>(*bytes))) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::uint8_t>> X11Clipboard::data(std::string_view type) const {
    if (type == PasteboardType::png) return impl_->convert(impl_->readerAtoms->png);
    if (type == PasteboardType::tiff) return impl_->convert(impl_->readerAtoms->tiff);
    if (type == PasteboardType::string) {
        auto text = string(type);
        if (!text) return std::nullopt;
        return std::vector<std::uint8_t>(text->begin(), text->end());
    }
    return std::nullopt;
}

std::int64_t X11Clipboard::clearContents() {
    impl_->submit({}, false);
    return ++impl_->changes;
}

bool X11Clipboard::setString(std::string_view string, std::string_view type) {
    if (type != PasteboardType::string) return false;
    auto bytes = std::make_shared<const Bytes>(string.begin(), string.end());
    const Atoms& atoms = *impl_->ownerAtoms;
    return impl_->submit({{atoms.utf8, bytes}, {atoms.textPlainUtf8, bytes}}, true);
}

bool X11Clipboard::setData(std::span<const std::uint8_t> data, std::string_view type) {
    const Atoms& atoms = *impl_->ownerAtoms;
    Atom target = None;
    if (type == PasteboardType::png) {
        target = atoms.png;
    } else if (type == PasteboardType::tiff) {
        target = atoms.tiff;
    } else if (type == PasteboardType::string) {
        return setString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), type);
    } else {
        return false;
    }
    return impl_->submit({{target, std::make_shared<const Bytes>(data.begin(), data.end())}}, true);
}

std::optional<std::vector<std::vector<std::string>>> X11Clipboard::itemTypes() const {
    const auto forms = impl_->item();
    if (forms.empty()) return std::nullopt;
    std::vector<std::string> types;
    for (const auto& form : forms) types.push_back(form.first);
    return std::vector<std::vector<std::string>>{std::move(types)};
}

std::optional<std::vector<std::uint8_t>> X11Clipboard::itemData(std::size_t item, std::string_view type) const {
    if (item != 0) return std::nullopt;
    const auto forms = impl_->item();
    const auto form = std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.first == type; });
    if (form == forms.end()) return std::nullopt;
    return impl_->convert(form->second);
}

std::size_t X11Clipboard::itemCapacity() const { return 1; }

bool X11Clipboard::writeItems(std::span<const PasteboardItem> items) {
    if (items.empty()) return true;
    std::vector<Impl::Form> forms;
    for (const PasteboardForm& form : items.front()) {
        auto data = std::make_shared<const Bytes>(form.data);
        for (const std::string& target : targetsOfType(form.type)) {
            Impl::Form served{impl_->intern(target), data};
            // A target read in wider items (a list of atoms or integers) is served in them again.
            if (const auto shape = impl_->shapeOf(served.target);
                shape && data->size() % static_cast<std::size_t>(shape->format / 8) == 0) {
                served.type = shape->type;
                served.format = shape->format;
            }
            forms.push_back(std::move(served));
        }
    }
    if (forms.empty()) return false;
    return impl_->submit(std::move(forms), true);
}

}  // namespace lumorra::platform
