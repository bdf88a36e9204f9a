#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"

#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraCore/net/UrlParse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

namespace lumorra::webrtc {

namespace {

constexpr std::size_t kMaxServerURLBytes = 1024;
constexpr std::size_t kMaxCandidateBytes = 4096;
constexpr std::size_t kMaxAddressBytes = 253;
constexpr std::size_t kMaxValueBytes = 256;
constexpr std::size_t kMaxIdCharacters = 256;

constexpr std::array<std::string_view, 11> kPairKeys = {
    "localCandidateId", "remoteCandidateId", "state", "nominated", "requestsSent", "requestsReceived",
    "responsesSent", "responsesReceived", "consentRequestsSent", "bytesSent", "bytesReceived"};
constexpr std::array<std::string_view, 9> kCandidateKeys = {
    "address", "ip", "port", "protocol", "candidateType", "networkType", "relatedAddress", "relatedPort",
    "relayProtocol"};
constexpr std::array<std::string_view, 3> kSnapshotTypes = {"local-candidate", "remote-candidate",
                                                            "candidate-pair"};
constexpr std::array<std::string_view, 5> kDtlsStates = {"new", "connecting", "connected", "closed", "failed"};
constexpr std::array<std::string_view, 4> kSummedPairCounters = {"requestsSent", "responsesReceived",
                                                                 "requestsReceived", "responsesSent"};
constexpr std::array<std::string_view, 3> kSelectedLocalKeys = {"protocol", "relayProtocol", "candidateType"};
constexpr std::array<std::string_view, 2> kTransports = {"udp", "tcp"};
constexpr std::array<std::string_view, 4> kCandidateTypes = {"host", "srflx", "prflx", "relay"};
constexpr std::array<std::string_view, 4> kServerSchemes = {"stun", "stuns", "turn", "turns"};
constexpr std::string_view kEndpointCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]";

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Decimal digits only, as a 16-bit number ("080" is 80).
std::optional<std::uint16_t> port16(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> whiteSpaceSeparated(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = std::string_view::npos;
    std::size_t offset = 0;
    for (std::string_view character : core::graphemeClusters(text)) {
        if (core::isWhiteSpaceGrapheme(character)) {
            if (start != std::string_view::npos) tokens.push_back(text.substr(start, offset - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = offset;
        }
        offset += character.size();
    }
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));
    return tokens;
}

const WebRTCStatisticValue* valueOf(const WebRTCStatistic& statistic, std::string_view key) {
    const auto found = statistic.values.find(std::string(key));
    return found == statistic.values.end() ? nullptr : &found->second;
}

std::optional<std::string_view> stringOf(const WebRTCStatistic& statistic, std::string_view key) {
    const WebRTCStatisticValue* value = valueOf(statistic, key);
    return value ? value->string() : std::nullopt;
}

// A snapshot field: short texts, Booleans, and counters that fit a signed 64-bit integer (truncated).
std::optional<std::string> fieldText(const WebRTCStatisticValue& value) {
    if (auto text = value.string()) {
        if (text->size() > kMaxValueBytes) return std::nullopt;
        return std::string(*text);
    }
    if (auto flag = value.boolean()) return *flag ? "true" : "false";
    if (auto number = value.number()) {
        if (*number < 0 || *number >= 9223372036854775808.0) return std::nullopt;
        return std::to_string(static_cast<std::int64_t>(*number));
    }
    return std::nullopt;
}

// The first characters of an id, counted as user-perceived characters.
std::string leadingCharacters(std::string_view id) {
    if (id.size() <= kMaxIdCharacters) return std::string(id);
    try {
        const auto characters = core::graphemeClusters(id);
        if (characters.size() <= kMaxIdCharacters) return std::string(id);
        const std::string_view last = characters[kMaxIdCharacters - 1];
        return std::string(id.substr(0, static_cast<std::size_t>(last.data() - id.data()) + last.size()));
    } catch (const std::exception&) {
        // Only a break iterator ICU cannot make lands here; one byte per character is then the bound.
        return std::string(id.substr(0, kMaxIdCharacters));
    }
}

std::string capitalised(std::string_view word) {
    std::string text(word);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

std::optional<std::string> WebRTCIceDiagnostics::serverEndpoint(std::optional<std::string_view> url) noexcept try {
    if (!url || url->size() > kMaxServerURLBytes) return std::nullopt;
    const std::size_t colon = url->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string scheme = core::asciiLowercased(url->substr(0, colon));
    if (!among(kServerSchemes, scheme)) return std::nullopt;
    const std::string_view afterScheme = url->substr(colon + 1);
    const std::string_view rest = afterScheme.substr(0, afterScheme.find('?'));
    if (rest.empty() || rest.find_first_not_of(kEndpointCharacters) != std::string_view::npos) return std::nullopt;

    const std::string hierarchical = scheme + "://" + std::string(rest);
    const auto parsed = core::parseURI(hierarchical);
    // The text has no "/", so whatever the parser calls a path is what it could not read as host and port.
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty() || !parsed->encoded_path().empty())
        return std::nullopt;
    // "host:" has no port, as a URL reads it.
    if (parsed->has_port() && !parsed->port().empty()) {
        const auto port = port16(parsed->port());
        if (!port || *port == 0) return std::nullopt;
    }
    return scheme + ":" + core::asciiLowercased(rest);
} catch (const std::exception&) {
    return std::nullopt;
}

std::optional<WebRTCIceDiagnosticRecord> WebRTCIceDiagnostics::candidate(
    std::string_view text, std::string_view direction, std::optional<std::string_view> serverURL) noexcept try {
    if (text.size() > kMaxCandidateBytes) return std::nullopt;
    const std::vector<std::string_view> tokens = whiteSpaceSeparated(text);
    if (tokens.size() < 8 || !tokens[0].starts_with("candidate:")) return std::nullopt;

    const std::string transport = core::asciiLowercased(tokens[2]);
    const auto port = port16(tokens[5]);
    if (!among(kTransports, transport) || !port || *port == 0 || tokens[6] != "typ" ||
        !among(kCandidateTypes, tokens[7]) || tokens[4].size() > kMaxAddressBytes)
        return std::nullopt;

    WebRTCIceDiagnosticRecord record{.kind = "candidate", .fields = {}};
    record.fields["direction"] = std::string(direction);
    record.fields["component"] = std::string(tokens[1]);
    record.fields["protocol"] = transport;
    record.fields["address"] = std::string(tokens[4]);
    record.fields["port"] = std::to_string(*port);
    record.fields["candidateType"] = std::string(tokens[7]);

    // Name and value pairs from token 8 on; a name without a value ends them.
    for (std::size_t i = 8; i + 1 < tokens.size(); i += 2) {
        const std::string_view name = tokens[i];
        const std::string_view value = tokens[i + 1];
        if (name == "raddr" && value.size() <= kMaxAddressBytes) {
            record.fields["relatedAddress"] = std::string(value);
        } else if (name == "rport") {
            if (const auto relatedPort = port16(value)) record.fields["relatedPort"] = std::to_string(*relatedPort);
        }
    }
    if (auto endpoint = serverEndpoint(serverURL)) record.fields["serverEndpoint"] = std::move(*endpoint);
    return record;
} catch (const std::exception&) {
    return std::nullopt;
}

std::vector<std::string> WebRTCIceDiagnostics::selectedPairIDs(std::span<const WebRTCStatistic> report) {
    std::set<std::string> ids;
    for (const WebRTCStatistic& statistic : report) {
        if (statistic.type != "transport") continue;
        const auto id = stringOf(statistic, "selectedCandidatePairId");
        if (id && !id->empty() && id->size() <= kMaxValueBytes) ids.emplace(*id);
    }
    return {ids.begin(), ids.end()};
}

std::vector<WebRTCIceDiagnosticRecord> WebRTCIceDiagnostics::snapshot(std::span<const WebRTCStatistic> report) {
    const std::vector<std::string> selected = selectedPairIDs(report);
    std::set<std::string, std::less<>> relevant(selected.begin(), selected.end());
    for (const WebRTCStatistic& statistic : report) {
        if (statistic.type != "candidate-pair") continue;
        const WebRTCStatisticValue* nominated = valueOf(statistic, "nominated");
        const bool isNominated = nominated && nominated->boolean() == true;
        if (!relevant.contains(statistic.id) && !isNominated) continue;
        relevant.insert(statistic.id);
        if (auto local = stringOf(statistic, "localCandidateId")) relevant.emplace(*local);
        if (auto remote = stringOf(statistic, "remoteCandidateId")) relevant.emplace(*remote);
    }

    std::vector<const WebRTCStatistic*> kept;
    for (const WebRTCStatistic& statistic : report)
        if (among(kSnapshotTypes, statistic.type)) kept.push_back(&statistic);
    std::stable_sort(kept.begin(), kept.end(), [&](const WebRTCStatistic* a, const WebRTCStatistic* b) {
        const bool aRelevant = relevant.contains(a->id);
        const bool bRelevant = relevant.contains(b->id);
        if (aRelevant != bRelevant) return aRelevant;
        return a->id < b->id;
    });
    if (kept.size() > snapshotLimit) kept.resize(snapshotLimit);

    std::vector<WebRTCIceDiagnosticRecord> records;
    records.reserve(kept.size());
    for (const WebRTCStatistic* statistic : kept) {
        WebRTCIceDiagnosticRecord record{.kind = statistic->type, .fields = {{"id", leadingCharacters(statistic->id)}}};
        const auto add = [&](std::string_view key) {
            if (const WebRTCStatisticValue* value = valueOf(*statistic, key))
                if (auto text = fieldText(*value)) record.fields[std::string(key)] = std::move(*text);
        };
        if (statistic->type == "candidate-pair") {
            std::for_each(kPairKeys.begin(), kPairKeys.end(), add);
        } else {
            std::for_each(kCandidateKeys.begin(), kCandidateKeys.end(), add);
        }
        records.push_back(std::move(record));
    }
    return records;
}

WebRTCIceDiagnosticRecord WebRTCIceDiagnostics::summary(std::span<const WebRTCStatistic> report) {
    WebRTCIceDiagnosticRecord record{.kind = "iceSummary", .fields = {}};
    auto& fields = record.fields;

    const WebRTCStatistic* onlyTransport = nullptr;
    std::size_t transports = 0;
    std::size_t localCandidates = 0, remoteCandidates = 0, pairs = 0, succeeded = 0;
    std::map<std::string, std::size_t> typeCounts;
    for (std::string_view side : {"local", "remote"})
        for (std::string_view type : {"host", "srflx", "relay"}) typeCounts[std::string(side) + capitalised(type)] = 0;
    std::map<std::string_view, std::optional<double>> sums;

    for (const WebRTCStatistic& statistic : report) {
        if (statistic.type == "transport") {
            ++transports;
            onlyTransport = &statistic;
        } else if (statistic.type == "local-candidate" || statistic.type == "remote-candidate") {
            const bool local = statistic.type == "local-candidate";
            ++(local ? localCandidates : remoteCandidates);
            const auto type = stringOf(statistic, "candidateType");
            if (type && (*type == "host" || *type == "srflx" || *type == "relay"))
                ++typeCounts[std::string(local ? "local" : "remote") + capitalised(*type)];
        } else if (statistic.type == "candidate-pair") {
            ++pairs;
            if (stringOf(statistic, "state") == "succeeded") ++succeeded;
            for (std::string_view key : kSummedPairCounters) {
                const WebRTCStatisticValue* value = valueOf(statistic, key);
                const auto number = value ? value->number() : std::nullopt;
                if (!number || *number < 0) continue;
                auto& sum = sums[key];
                sum = sum.value_or(0) + *number;
            }
        }
    }

    if (transports == 1) {
        const auto state = stringOf(*onlyTransport, "dtlsState");
        if (state && among(kDtlsStates, *state)) fields["dtlsState"] = std::string(*state);
    }
    fields["localCandidates"] = std::to_string(localCandidates);
    fields["remoteCandidates"] = std::to_string(remoteCandidates);
    fields["candidatePairs"] = std::to_string(pairs);
    for (const auto& [key, count] : typeCounts) fields[key] = std::to_string(count);
    fields["succeededPairs"] = std::to_string(succeeded);

    const std::vector<std::string> selected = selectedPairIDs(report);
    fields["selectedPairs"] = std::to_string(selected.size());
    for (const auto& [key, sum] : sums)
        if (sum) fields[std::string(key)] = core::shortestDecimal(*sum);

    // The selected pair's local candidate: the first pair in report order that is selected, then the
    // first local candidate with its id.
    const auto pair = std::find_if(report.begin(), report.end(), [&](const WebRTCStatistic& statistic) {
        return statistic.type == "candidate-pair" &&
               std::binary_search(selected.begin(), selected.end(), statistic.id);
    });
    if (pair == report.end()) return record;
    const auto localId = stringOf(*pair, "localCandidateId");
    if (!localId) return record;
    const auto local = std::find_if(report.begin(), report.end(), [&](const WebRTCStatistic& statistic) {
        return statistic.type == "local-candidate" && statistic.id == *localId;
    });
    if (local == report.end()) return record;
    for (std::string_view key : kSelectedLocalKeys)
        if (auto value = stringOf(*local, key)) fields[std::string(key)] = std::string(*value);
    return record;
}

}  // namespace lumorra::webrtc
