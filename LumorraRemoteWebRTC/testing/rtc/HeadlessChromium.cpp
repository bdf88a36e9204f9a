/*
 * Runs a headless Chromium as a child process and drives one page in it over the DevTools
 * protocol, with JSON messages that end in a zero byte on a pair of pipes. The constructor makes
 * the folders, forks the browser, starts the reader thread and attaches to a new page, in that
 * order, since each step uses the one before. A command goes out through send under an id; the
 * reader thread files the answer under that id, and reply waits for it. The mutex guards the id
 * counter, the filed replies and the writes. Page calls to toHost reach the message callback on
 * the reader thread.
 */
#include "LumorraRemoteWebRTC/testing/rtc/HeadlessChromium.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace lumorra::webrtc::testing {
namespace {

using json = nlohmann::json;

// A pipe whose ends sit above the descriptors the child gets, so that dup2 onto 3 and 4 never meets them.
bool highPipe(int ends[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        // F_DUPFD_CLOEXEC picks the lowest free descriptor from 10 upwards and keeps
        // close-on-exec, so these ends vanish at exec and the browser keeps just the dup2 copies,
        // which do not inherit the flag.
        ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
        ::close(raw[i]);
    }
    return ends[0] >= 0 && ends[1] >= 0;
}

}  // namespace

// An empty variable counts as unset. A path that is missing or not executable gives nullopt, so a
// caller can find out before it builds the object.
std::optional<std::filesystem::path> HeadlessChromium::executable() {
    const char* given = std::getenv("LUMORRA_CHROMIUM");
    std::filesystem::path path = given && *given ? given : "/usr/bin/chromium";
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

HeadlessChromium::HeadlessChromium(const std::filesystem::path& executable, Message message)
    : HeadlessChromium(executable, std::move(message), Folders{}) {}

// A step that fails leaves its reason in failure_ and returns instead of throwing. The object then
// counts as constructed, so the destructor still runs and clears up what was made so far.
HeadlessChromium::HeadlessChromium(const std::filesystem::path& executable, Message message, Folders folders)
    : message_(std::move(message)) {
    std::string profile = (folders.profile / "lumorra-chromium-XXXXXX").string();
    // mkdtemp writes the real name over the X characters in place, so the string names the folder
    // only after this call.
    if (!::mkdtemp(profile.data())) {
        failure_ = "no profile folder in " + folders.profile.string() + ": " + std::strerror(errno);
        return;
    }
    profile_ = profile;
    // The browser makes its sockets below its TMPDIR, which a deep profile leaves too short for them.
    const auto fits = [](const std::filesystem::path& folder) {
        // On Linux sun_path has 108 bytes, one of them for the closing zero. A folder of 40 bytes
        // therefore fits only while kSocketRoomBytes is at most 67.
        return folder.native().size() + kSocketRoomBytes <= sizeof(sockaddr_un::sun_path) - 1;
    };
    temporary_ = profile_;
    if (!fits(temporary_)) {
        std::string temporary = (folders.sockets / "lumorra-chromium-XXXXXX").string();
        // The length can be checked before the folder exists, because mkdtemp replaces characters
        // without adding any.
        if (!fits(temporary)) {
            failure_ = "the browser's sockets would not fit below " + temporary + " (a socket path has at most 107 bytes)";
            return;
        }
        if (!::mkdtemp(temporary.data())) {
            failure_ = "no folder for the browser's sockets in " + folders.sockets.string() + ": " + std::strerror(errno);
            return;
        }
        temporary_ = temporary;
    }
    // The inherited TMPDIR is left out of the copy, so the browser finds just this one.
    std::vector<std::string> environment{"TMPDIR=" + temporary_.string()};
    for (char** variable = environ; *variable; ++variable)
        if (std::string_view(*variable).substr(0, 7) != "TMPDIR=") environment.emplace_back(*variable);
    // Pointers are taken only once the strings are complete, since a growing vector would move
    // them. Both arrays are built before the fork, because the child of a threaded process should
    // not allocate memory.
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // A browser that went must fail a write, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (!highPipe(in) || !highPipe(out)) {
        failure_ = "no pipe";
        return;
    }
    const std::string log = (profile_ / "browser.log").string();
    // With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes answers
    // to descriptor 4.
    const std::vector<std::string> arguments = {
        executable.string(), "--headless=new", "--no-sandbox", "--remote-debugging-pipe", "--user-data-dir=" + profile,
        "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
        "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required",
        // Real addresses in the candidates (no mDNS names our ICE agent cannot resolve), loopback included.
        "--disable-features=WebRtcHideLocalIpsWithMdns", "--allow-loopback-in-peer-connection", "about:blank"};
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Read before the fork, so the child has a value to compare its getppid with.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The browser never outlives the test program, however that ends; the signal is asked for before
        // the parent is looked at, so a parent that is already gone is seen.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (input < 0 || output < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 ||
            ::dup2(in[0], 3) < 0 || ::dup2(out[1], 4) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // errno is saved before the close calls below can overwrite it.
    const int spawned = pid_ < 0 ? errno : 0;
    ::close(in[0]);
    ::close(out[1]);
    toBrowser_ = in[1];
    // The child's ends are closed in this process by now. If out[1] stayed open here, read() would
    // never see the end of the pipe and the join in the destructor would hang.
    fromBrowser_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        failure_ = "the browser did not start";
        return;
    }
    // The thread has to run before the first call, which waits for a reply that only this thread
    // files.
    reader_ = std::thread([this] { read(); });

    std::string error;
    const auto version = call("Browser.getVersion", json::object(), false, &error);
    if (!version) {
        failure_ = "Browser.getVersion: " + error;
        return;
    }
    version_ = version->value("product", "");
    const auto target = call("Target.createTarget", {{"url", "about:blank"}}, false, &error);
    if (!target) {
        failure_ = "Target.createTarget: " + error;
        return;
    }
    // With flatten, messages of the page travel on the same pipe and are told apart by a
    // sessionId.
    const auto attached =
        call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false, &error);
    if (!attached) {
        failure_ = "Target.attachToTarget: " + error;
        return;
    }
    // send adds this id to commands with inPage set, so no such command may go out earlier.
    session_ = (*attached)["sessionId"].get<std::string>();
    if (!call("Runtime.addBinding", {{"name", "toHost"}}, true, &error)) failure_ = "Runtime.addBinding: " + error;
}

HeadlessChromium::~HeadlessChromium() {
    if (pid_ > 0) {
        send("Browser.close", json::object(), false);
        // The browser gets ten seconds to close by itself, polled every 20 ms, before it is
        // killed. The second waitpid then collects it, so no zombie stays behind.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (toBrowser_ >= 0) ::close(toBrowser_);
    // The browser is gone, so its end of the pipe is closed and the reader sees the end.
    if (reader_.joinable()) reader_.join();
    // Closed only after the join, because the reader uses this descriptor until it ends.
    if (fromBrowser_ >= 0) ::close(fromBrowser_);
    std::error_code ignored;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
    if (!temporary_.empty() && temporary_ != profile_) std::filesystem::remove_all(temporary_, ignored);
}

// Returns the id to wait for, or -1 when the pipe takes no more. The lock is held through the
// whole write, so commands from several threads do not mix their bytes.
int HeadlessChromium::send(const std::string& method, json params, bool inPage, bool dropReply) {
    json command = {{"method", method}, {"params", std::move(params)}};
    std::scoped_lock lock(mutex_);
    const int id = nextId_++;
    command["id"] = id;
    // The reader drops a reply that finds this mark.
    if (dropReply) replies_[id] = nullptr;
    if (inPage) command["sessionId"] = session_;
    std::string bytes = command.dump();
    bytes.push_back('\0');
    for (std::size_t sent = 0; sent < bytes.size();) {
        // A pipe may take only part of the bytes, so the loop goes on from where the last write
        // stopped.
        const ssize_t n = ::write(toBrowser_, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
    }
    return id;
}

std::optional<json> HeadlessChromium::reply(int id, std::string* error) {
    std::unique_lock lock(mutex_);
    const bool came = replied_.wait_for(lock, kReplyLimit, [&] { return replies_.contains(id) || ended_; });
    // A reply that was filed before the browser went is still handed out; ended_ matters only when
    // there is none.
    if (!came || !replies_.contains(id)) {
        if (error) *error = came ? "the browser went" : "no reply in time";
        return std::nullopt;
    }
    json answer = std::move(replies_[id]);
    replies_.erase(id);
    if (answer.contains("error")) {
        if (error) *error = answer["error"].dump();
        return std::nullopt;
    }
    return answer["result"];
}

std::optional<json> HeadlessChromium::call(const std::string& method, json params, bool inPage, std::string* error) {
    const int id = send(method, std::move(params), inPage);
    if (id < 0) {
        if (error) *error = "the browser does not read";
        return std::nullopt;
    }
    return reply(id, error);
}

// Waits for a promise to settle and returns its value as JSON. An expression without a value, such
// as undefined, gives a JSON null, while nullopt means failure.
std::optional<json> HeadlessChromium::evaluate(const std::string& expression, std::string* error) {
    auto result = call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                       true, error);
    if (!result) return std::nullopt;
    // A script that throws still gets a normal protocol reply, with the exception inside the
    // result.
    if (result->contains("exceptionDetails")) {
        if (error) *error = (*result)["exceptionDetails"].dump();
        return std::nullopt;
    }
    return (*result)["result"].value("value", json());
}

// Does not wait, so it can be used from the message callback. A call() there would block the very
// thread that has to file its reply.
void HeadlessChromium::post(const std::string& expression) {
    send("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}}, true, true);
}

void HeadlessChromium::read() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One chunk may hold several messages or a part of one. After "A\0B" the message A is
        // handled and B stays in the buffer until its zero byte comes.
        for (std::size_t end; (end = buffer.find('\0')) != std::string::npos;) {
            const json value = json::parse(buffer.substr(0, end), nullptr, false);
            buffer.erase(0, end + 1);
            if (value.is_discarded()) continue;
            if (value.contains("id") && value["id"].is_number_integer()) {
                const int id = value["id"].get<int>();
                {
                    std::scoped_lock lock(mutex_);
                    const auto posted = replies_.find(id);
                    // A null entry is the mark send left for a dropped reply; both are forgotten
                    // here, so posted commands do not pile up.
                    if (posted != replies_.end() && posted->second.is_null())
                        replies_.erase(posted);
                    else
                        replies_[id] = value;
                }
                replied_.notify_all();
            } else if (value.value("method", "") == "Runtime.bindingCalled" && value["params"].value("name", "") == "toHost") {
                const json payload = json::parse(value["params"].value("payload", ""), nullptr, false);
                if (!payload.is_discarded() && message_) message_(payload);
            }
        }
    }
    {
        // Set under the lock so that a waiter in reply() cannot miss it between its check and its
        // sleep.
        std::scoped_lock lock(mutex_);
        ended_ = true;
    }
    replied_.notify_all();
}

}  // namespace lumorra::webrtc::testing
