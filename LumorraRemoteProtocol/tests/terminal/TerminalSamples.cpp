#include "tests/terminal/TerminalSamples.h"

#include <stdexcept>
#include <string>

namespace lumorra::protocol::testing {

namespace {

using Object = TerminalJSON::Object;
using Array = TerminalJSON::Array;

TerminalFrame message(std::string_view type, Object fields, std::vector<std::uint8_t> payload = {}) {
    Object header = envelope(type);
    for (auto& [key, value] : fields) header.insert_or_assign(key, std::move(value));
    return TerminalFrame{std::move(header), std::move(payload)};
}

Object session() {
    return Object{{"ptyId", "pty-1"},     {"name", "zsh"},       {"shell", "/bin/zsh"}, {"createdAt", "1700000000"},
                  {"state", "running"},   {"occupancy", "self"}, {"attachEpoch", "3"}};
}

}  // namespace

Object envelope(std::string_view type) {
    return Object{{"v", 1},
                  {"requestId", "req-1"},
                  {"transportId", "transport-1"},
                  {"hostId", "host-1"},
                  {"managerEpoch", "epoch:7"},
                  {"policyVersion", "12"},
                  {"stopGeneration", "0"},
                  {"type", type}};
}

std::vector<TerminalFrame> validSamples() {
    const std::vector<std::uint8_t> bytes{'l', 's', '\r'};
    const std::string digest(64, 'a');
    return {
        message("hello", {{"capabilities", Array{"terminal.pty.v1", "session.terminalOnly.v1"}}}),
        message("list", {{"cursor", "c-2"}}),
        message("listed", {{"sessions", Array{session()}}, {"nextCursor", "c-3"}}),
        message("create", {{"profileId", "default"}, {"cols", 80}, {"rows", 24}}),
        message("created", {{"ptyId", "pty-1"}, {"name", "zsh"}, {"shell", "/bin/zsh"}, {"cols", 80}, {"rows", 24}}),
        message("attach", {{"ptyId", "pty-1"}, {"expectedAttachEpoch", "2"}}),
        message("takeover", {{"ptyId", "pty-1"}, {"expectedAttachEpoch", "2"}}),
        message("attached", {{"ptyId", "pty-1"},
                             {"attachEpoch", "3"},
                             {"cols", 80},
                             {"rows", 24},
                             {"snapshotId", "snap-1"},
                             {"cutOffset", "4096"},
                             {"historyDropped", "0"}}),
        message("input", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"inputSeq", "9"}}, bytes),
        message("inputAccepted", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"inputSeq", "9"}}),
        message("resize",
                {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"cols", 120}, {"rows", 40}, {"resizeSeq", "1"}}),
        message("sizeApplied",
                {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"cols", 120}, {"rows", 40}, {"resizeSeq", "1"}}),
        message("snapshotBegin", {{"ptyId", "pty-1"},
                                  {"attachEpoch", "3"},
                                  {"cols", 80},
                                  {"rows", 24},
                                  {"snapshotId", "snap-1"},
                                  {"cutOffset", "4096"},
                                  {"totalBytes", 2048},
                                  {"sha256", digest},
                                  {"historyDropped", "0"},
                                  {"engine", "6.0.0"}}),
        message("snapshotChunk",
                {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"snapshotId", "snap-1"}, {"chunkOffset", 0}}, bytes),
        message("snapshotEnd", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"snapshotId", "snap-1"}}),
        message("snapshotApplied",
                {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"snapshotId", "snap-1"}, {"cutOffset", "4096"}}),
        message("output", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"offset", "4096"}}, bytes),
        message("outputAck", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"nextOffset", "4099"}}),
        message("ready", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}, {"nextOffset", "4099"}}),
        message("detach", {{"ptyId", "pty-1"}, {"attachEpoch", "3"}}),
        message("rename", {{"ptyId", "pty-1"}, {"name", "build / tests"}}),
        message("renamed", {{"ptyId", "pty-1"}, {"name", "build / tests"}}),
        message("terminate", {{"ptyId", "pty-1"}, {"stopId", "stop-1"}}),
        message("status", {{"ptyId", "pty-1"}, {"stopId", "stop-1"}}),
        message("stopStatus", {{"ptyId", "pty-1"}, {"stopId", "stop-1"}, {"status", "stopping"}}),
        message("exited", {{"ptyId", "pty-1"},
                           {"attachEpoch", "3"},
                           {"nextOffset", "4099"},
                           {"exitCode", -2147483648LL},
                           {"signal", nullptr}}),
        message("authRequest", {{"purpose", "takeover"}, {"ptyId", "pty-1"}, {"expectedAttachEpoch", "3"}}),
        message("authChallenge",
                {{"purpose", "access"}, {"challengeId", "ch-1"}, {"lockEpoch", "5"}, {"expiresAt", "1700000060000"}}),
        message("authSubmit", {{"challengeId", "ch-1"}, {"nativeSecretRef", "ref-1"}}),
        message("nativeAuthSubmit", {{"challengeId", "ch-1"}, {"lockEpoch", "5"}},
                {'p', 0xC3, 0xA4, 's', 's'}),  // "päss"
        message("authCancel", {{"challengeId", "ch-1"}}),
        message("authResult", {{"challengeId", "ch-1"}, {"outcome", "rate_limited"}}),
        message("accessSuspended", {{"reason", "console_locked"}}),
        message("policySynced", {}),
        message("error", {{"code", "requestQueueFull"}}),
        TerminalFrame{Object{{"v", 1},
                             {"type", "terminalAdmission"},
                             {"requestId", "req-1"},
                             {"transportId", "transport-1"},
                             {"hostId", "host-1"},
                             {"ticket", "tk_!~AZaz09"}},
                      {}},
    };
}

TerminalFrame sample(std::string_view type) {
    for (TerminalFrame& frame : validSamples()) {
        if (frame.type() == type) return std::move(frame);
    }
    throw std::invalid_argument("no sample of " + std::string(type));
}

TerminalFrame with(TerminalFrame frame, std::string_view key, TerminalJSON value) {
    frame.header.insert_or_assign(std::string(key), std::move(value));
    return frame;
}

TerminalFrame without(TerminalFrame frame, std::string_view key) {
    frame.header.erase(std::string(key));
    return frame;
}

}  // namespace lumorra::protocol::testing
