/*
 * Watches the kernel for link, address and route changes and reports the resulting network path to
 * a handler whenever it differs from the last one. Netlink messages serve only as a wake-up: their
 * content is dropped and the path is computed afresh from procfs, sysfs and getifaddrs. Reading
 * and comparing happen on the descriptor's strand, while the handler runs on a strand of its own.
 * The shared state is held by the pending operations, so it can outlive the monitor; cancel()
 * stops the loop and suppresses reports still queued.
 */
#include "LumorraPlatform/network/SystemNetworkPathMonitor.h"

#include "LumorraCore/errors/Error.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <gio/gio.h>
#include <boost/asio/post.hpp>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace lumorra::platform {

namespace fs = std::filesystem;
namespace asio = core::asio;

namespace {

// An empty file gives an empty string, while one that can't be opened or read gives nullopt.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// std::from_chars accepts neither surrounding whitespace nor a 0x prefix, so both are removed
// first: "0x1003\n" becomes 0x1003. Signs, trailing characters and overflow give nullopt.
std::optional<unsigned long long> number(std::string_view text, int base) {
    text = trimmed(text);
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t offset = 0;
    while (offset < line.size()) {
        const auto start = line.find_first_not_of(" \t", offset);
        if (start == std::string_view::npos) break;
        const auto end = std::min(line.find_first_of(" \t", start), line.size());
        result.push_back(line.substr(start, end - start));
        offset = end;
    }
    return result;
}

// A last line without a newline is visited too; a newline at the very end does not produce an
// extra empty line.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        visit(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// An interface may have several default routes, for example one per address family. The smallest
// metric stays: 600 followed by 100 leaves 100.
void noteDefault(std::map<std::string, unsigned long long>& metrics, std::string_view name, unsigned long long metric) {
    const auto [it, inserted] = metrics.emplace(std::string(name), metric);
    if (!inserted) it->second = std::min(it->second, metric);
}

// Reject routes are excluded because they match traffic only to refuse it, so they offer no way
// out.
constexpr bool usableRoute(unsigned long long flags) {
    return (flags & RTF_UP) != 0 && (flags & RTF_REJECT) == 0;
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses and flags in hexadecimal.
void readIPv4Defaults(const fs::path& file, std::map<std::string, unsigned long long>& metrics, bool& any) {
    const auto text = readFile(file);
    if (!text) return;
    bool header = true;
    forEachLine(*text, [&](std::string_view line) {
        // True for the first line alone, which holds the column titles.
        if (std::exchange(header, false)) return;
        const auto f = fields(line);
        if (f.size() < 8) return;
        const auto destination = number(f[1], 16);
        const auto flags = number(f[3], 16);
        const auto metric = number(f[6], 10);
        const auto mask = number(f[7], 16);
        if (!destination || !flags || !metric || !mask) return;
        if (*destination != 0 || *mask != 0 || !usableRoute(*flags)) return;
        any = true;
        noteDefault(metrics, f[0], *metric);
    });
}

// destination prefix-length source prefix-length next-hop metric refcount use flags name; all hexadecimal.
void readIPv6Defaults(const fs::path& file, std::map<std::string, unsigned long long>& metrics, bool& any) {
    const auto text = readFile(file);
    if (!text) return;
    forEachLine(*text, [&](std::string_view line) {
        const auto f = fields(line);
        if (f.size() < 10) return;
        // The address is compared as text since its 32 hex digits don't fit the 64 bits that
        // number() returns. A prefix length that can't be parsed also compares unequal to 0 and
        // drops the line.
        if (f[0] != std::string_view("00000000000000000000000000000000") || number(f[1], 16) != 0ULL) return;
        const auto metric = number(f[5], 16);
        const auto flags = number(f[8], 16);
        if (!metric || !flags || !usableRoute(*flags)) return;
        any = true;
        noteDefault(metrics, f[9], *metric);
    });
}

bool isUp(const fs::path& device) {
    const auto flags = readFile(device / "flags");
    // Missing or unreadable flags count as down.
    const auto value = flags ? number(*flags, 16) : std::nullopt;
    if (!value || (*value & IFF_UP) == 0) return false;
    // Administratively up but without a link is no usable path; virtual devices report "unknown".
    const auto state = readFile(device / "operstate");
    // Without an operstate to consult, the IFF_UP flag alone decides.
    if (!state) return true;
    const auto operational = trimmed(*state);
    return operational == "up" || operational == "unknown";
}

NetworkInterfaceType typeOf(const fs::path& device) {
    std::error_code error;
    // Checked before the numeric type, because Wi-Fi devices commonly report the Ethernet type 1
    // as well and would otherwise end up as wired.
    if (fs::exists(device / "wireless", error) || fs::exists(device / "phy80211", error)) {
        return NetworkInterfaceType::wifi;
    }
    // Mobile broadband is recognised by its DEVTYPE line, also ahead of the numeric type.
    if (const auto uevent = readFile(device / "uevent")) {
        bool wwan = false;
        forEachLine(*uevent, [&](std::string_view line) { wwan = wwan || trimmed(line) == "DEVTYPE=wwan"; });
        if (wwan) return NetworkInterfaceType::cellular;
    }
    const auto typeText = readFile(device / "type");
    const auto type = typeText ? number(*typeText, 10) : std::nullopt;
    if (type == 772ULL) return NetworkInterfaceType::loopback;
    if (type == 1ULL) return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

}  // namespace

// Works only on the given roots and interface names, so a directory tree with the same layout can
// stand in for the real one. `satisfied` is raised by a usable default route of either family,
// independent of which interfaces pass the filters below.
NetworkPath SystemNetworkPathMonitor::read(const Roots& roots, const std::set<std::string>& addressedInterfaces) {
    NetworkPath path;
    std::map<std::string, unsigned long long> defaultMetrics;
    readIPv4Defaults(roots.proc / "net" / "route", defaultMetrics, path.satisfied);
    readIPv6Defaults(roots.proc / "net" / "ipv6_route", defaultMetrics, path.satisfied);

    struct Candidate {
        bool hasDefault;
        unsigned long long metric;
        unsigned long long index;
        std::string name;
        NetworkInterfaceType type;
    };
    std::vector<Candidate> interfaces;
    const fs::path classNet = roots.sys / "class" / "net";
    std::error_code error;
    // The error_code overloads keep a missing directory or a failing step from throwing; the loop
    // then ends with what it has collected.
    for (fs::directory_iterator it(classNet, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Interfaces without an IP address are left out before any of their files are read.
        if (!addressedInterfaces.contains(name)) continue;
        const fs::path device = it->path();
        if (!isUp(device)) continue;
        const auto indexText = readFile(device / "ifindex");
        const auto index = indexText ? number(*indexText, 10) : std::nullopt;
        const auto metric = defaultMetrics.find(name);
        // The metric 0 of an interface without a default route never competes with real metrics,
        // because hasDefault is compared first. An unknown index becomes the largest value and so
        // sorts behind known ones with the same metric.
        interfaces.push_back({metric != defaultMetrics.end(), metric != defaultMetrics.end() ? metric->second : 0,
                              index.value_or(~0ULL), name, typeOf(device)});
    }
    // Most preferred first. With eth0 at metric 100, wlan0 at 600 and a bridge without a default
    // route, the order is eth0, wlan0, bridge. Index and name break ties, so the result does not
    // depend on directory order.
    std::sort(interfaces.begin(), interfaces.end(), [](const Candidate& a, const Candidate& b) {
        if (a.hasDefault != b.hasDefault) return a.hasDefault;
        return std::tie(a.metric, a.index, a.name) < std::tie(b.metric, b.index, b.name);
    });
    for (const auto& candidate : interfaces) path.interfaceTypes.push_back(candidate.type);
    // Only the preferred interface counts: a cellular link behind a wired one does not make the
    // path expensive.
    path.expensive = !path.interfaceTypes.empty() && path.interfaceTypes.front() == NetworkInterfaceType::cellular;
    return path;
}

// getifaddrs has an entry per address, so the set folds an interface with both IPv4 and IPv6
// addresses into one name.
std::set<std::string> SystemNetworkPathMonitor::addressedInterfaces() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return names;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) names.insert(entry->ifa_name);
    }
    ::freeifaddrs(list);
    return names;
}

// Blocks the calling thread, with the property query limited to one second. An unreachable bus, a
// failed call or an unexpected type all read as not metered.
bool SystemNetworkPathMonitor::networkManagerMetered() {
    // NMMetered: 1 yes, 3 guess-yes.
    constexpr int timeoutMs = 1000;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // NO_AUTO_START keeps the question from launching NetworkManager where it isn't running.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.NetworkManager", "Metered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    // Get wraps the property in a variant inside a tuple. Unwrapping yields a reference of its
    // own, so both `value` and `reply` are released below.
    g_variant_get(reply, "(v)", &value);
    bool metered = false;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        const guint32 state = g_variant_get_uint32(value);
        metered = state == 1 || state == 3;
    }
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return metered;
}

struct SystemNetworkPathMonitor::State {
    State(asio::any_io_executor io, Roots roots, Metered metered)
        : descriptor(asio::make_strand(io)), roots(std::move(roots)), metered(std::move(metered)) {}

    // The descriptor and `last` belong to the descriptor's strand.
    asio::posix::stream_descriptor descriptor;
    Roots roots;
    Metered metered;
    // Empty until the first refresh, which therefore always produces a report.
    std::optional<NetworkPath> last;
    asio::any_io_executor target;  // the handler's strand
    Handler handler;
    // Atomic because cancel() may set it from any thread while both strands read it.
    std::atomic<bool> cancelled{false};

    void refresh(const std::shared_ptr<State>& self) {
        NetworkPath path = read(roots, addressedInterfaces());
        // Asked last and only if the answer can change the result, since the query may block this
        // strand.
        if (path.satisfied && !path.expensive && metered) path.expensive = metered();
        if (last == path) return;
        last = path;
        // The flag is tested when the handler's turn comes, so a report queued before cancel() is
        // dropped rather than delivered late.
        asio::post(target, [self, path = std::move(path)] {
            if (!self->cancelled.load()) self->handler(path);
        });
    }

    // Waits for the next batch of netlink messages, drains it and reads the path again.
    static void watch(std::shared_ptr<State> self) {
        // The reference is taken before `self` moves into the lambda; the moved-from pointer could
        // no longer be used to reach the socket. From then on the pending wait keeps the state
        // alive.
        auto& socket = self->descriptor;
        socket.async_wait(asio::posix::stream_descriptor::wait_read, [self = std::move(self)](const boost::system::error_code& error) mutable {
            if (error || self->cancelled.load() || !self->descriptor.is_open()) return;
            // Reading on until the socket is empty folds a burst of messages into a single
            // refresh.
            std::array<char, 8192> buffer;
            // An overrun (ENOBUFS) loses messages, not the fact that something changed.
            while (::recv(self->descriptor.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0 ||
                   errno == ENOBUFS || errno == EINTR) {
            }
            // Refreshing comes after draining: a change that arrives during the refresh leaves the
            // socket readable, so the next wait returns at once and nothing is missed.
            self->refresh(self);
            watch(std::move(self));
        });
    }
};

SystemNetworkPathMonitor::SystemNetworkPathMonitor(asio::any_io_executor io)
    : SystemNetworkPathMonitor(std::move(io), Roots{}) {}

SystemNetworkPathMonitor::SystemNetworkPathMonitor(asio::any_io_executor io, Roots roots, Metered metered)
    : state_(std::make_shared<State>(std::move(io), std::move(roots), std::move(metered))) {}

SystemNetworkPathMonitor::~SystemNetworkPathMonitor() { cancel(); }

void SystemNetworkPathMonitor::start(asio::any_io_executor executor, Handler handler) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) throw core::Error("network_path_monitor_unavailable");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // The groups match what the path is computed from: links, addresses of both families and
    // routes of both families.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw core::Error("network_path_monitor_unavailable");
    }
    // The strand keeps handler calls from overlapping and in order, even if the executor is a
    // thread pool. Target and handler are set before the first refresh is posted, which uses them.
    state_->target = asio::make_strand(std::move(executor));
    state_->handler = std::move(handler);
    boost::system::error_code error;
    // From a successful assign on, the descriptor owns the socket and closes it; on the failure
    // paths it has to be closed by hand.
    state_->descriptor.assign(fd, error);
    if (error) {
        ::close(fd);
        throw core::Error("network_path_monitor_unavailable");
    }
    // The first read starts after the socket listens, so no change falls between the two.
    asio::post(state_->descriptor.get_executor(), [self = state_] {
        if (self->cancelled.load()) return;
        self->refresh(self);
        State::watch(self);
    });
}

void SystemNetworkPathMonitor::cancel() {
    // The exchange lets an explicit cancel() be followed by the destructor's without closing
    // twice. The call does not wait for a handler that is already running.
    if (state_->cancelled.exchange(true)) return;
    // Closed on the descriptor's strand; the pending wait ends with operation_aborted and lets go of the state.
    asio::post(state_->descriptor.get_executor(), [self = state_] {
        boost::system::error_code ignored;
        self->descriptor.close(ignored);
    });
}

}  // namespace lumorra::platform
