#include "terminal/TerminalCatalogue.h"
#include "terminal/TerminalSchemaMatcher.h"

#include "tests/terminal/TerminalSamples.h"

#include "LumorraRemoteProtocol/terminal/TerminalWireCodec.h"

#include <gtest/gtest.h>

#include <string>

using lumorra::protocol::TerminalCatalogue;
using lumorra::protocol::TerminalFrame;
using lumorra::protocol::TerminalJSON;
using lumorra::protocol::TerminalSchemaMatcher;
using lumorra::protocol::TerminalWireCodec;
using lumorra::protocol::TerminalWireError;
using lumorra::protocol::testing::envelope;
using lumorra::protocol::testing::sample;
using lumorra::protocol::testing::validSamples;
using lumorra::protocol::testing::with;
using lumorra::protocol::testing::without;

namespace {

std::string outcome(const TerminalFrame& frame) {
    try {
        TerminalWireCodec::validate(frame, true);
        return "ok";
    } catch (const TerminalWireError& e) {
        return std::string(TerminalWireError::caseName(e.kind()));
    }
}

const TerminalJSON& schemaOf(const TerminalFrame& frame) {
    const std::string type = frame.type().value_or("");
    return type == "terminalAdmission" ? TerminalCatalogue::admissionSchema() : *TerminalCatalogue::schemaFor(type);
}

}  // namespace

TEST(TerminalCatalogue, HoldsOneSchemaPerTypeInOrder) {
    const char* types[] = {"hello",         "list",          "listed",          "create",          "created",
                           "attach",        "takeover",      "attached",        "input",           "inputAccepted",
                           "resize",        "sizeApplied",   "snapshotBegin",   "snapshotChunk",   "snapshotEnd",
                           "snapshotApplied", "output",      "outputAck",       "ready",           "detach",
                           "rename",        "renamed",       "terminate",       "status",          "stopStatus",
                           "exited",        "authRequest",   "authChallenge",   "authSubmit",      "nativeAuthSubmit",
                           "authCancel",    "authResult",    "accessSuspended", "policySynced",    "error"};
    const auto* oneOf = TerminalCatalogue::messageSchema().find("oneOf")->arrayValue();
    ASSERT_EQ(oneOf->size(), std::size(types));
    for (std::size_t i = 0; i < oneOf->size(); ++i) {
        EXPECT_EQ(*(*oneOf)[i].find("properties")->find("type")->find("const"), TerminalJSON(types[i])) << i;
        EXPECT_EQ(TerminalCatalogue::schemaFor(types[i]), &(*oneOf)[i]) << types[i];
    }
    EXPECT_EQ(TerminalCatalogue::schemaFor("terminalAdmission"), nullptr);
    EXPECT_EQ(TerminalCatalogue::schemaFor(""), nullptr);
    EXPECT_EQ(*TerminalCatalogue::messageSchema().find("$schema"),
              TerminalJSON("https://json-schema.org/draft/2020-12/schema"));
}

TEST(TerminalCatalogue, EverySampleFitsItsSchemaAndNoFieldMore) {
    const auto samples = validSamples();
    ASSERT_EQ(samples.size(), 36u);
    for (const TerminalFrame& frame : samples) {
        const std::string type = frame.type().value_or("");
        const TerminalJSON& schema = schemaOf(frame);
        EXPECT_TRUE(TerminalSchemaMatcher::matches(TerminalJSON(frame.header), schema)) << type;
        EXPECT_FALSE(TerminalSchemaMatcher::matches(TerminalJSON(with(frame, "extra", "x").header), schema)) << type;
        if (type != "authSubmit") {
            EXPECT_EQ(outcome(frame), "ok") << type;
            EXPECT_EQ(outcome(with(frame, "extra", "x")), "invalidHeader") << type;
        }
        // Every envelope field is required; a wrong type name is no schema of that type.
        for (const auto& [key, value] : frame.header) {
            if (key == "ptyId" || key == "expectedAttachEpoch" || key == "cursor" || key == "nextCursor") continue;
            EXPECT_FALSE(TerminalSchemaMatcher::matches(TerminalJSON(without(frame, key).header), schema))
                << type << " without " << key;
        }
    }
}

TEST(TerminalCatalogue, RefusesWhatTheTableRefuses) {
    const TerminalFrame create = sample("create");
    const TerminalFrame exited = sample("exited");
    const TerminalFrame hello = sample("hello");
    const TerminalFrame policy = TerminalFrame{envelope("policySynced"), {}};
    const auto capabilities = [](std::size_t count) {
        TerminalJSON::Array items;
        for (std::size_t i = 0; i < count; ++i) items.push_back("cap." + std::to_string(i));
        return TerminalJSON(items);
    };
    const struct {
        const char* name;
        TerminalFrame frame;
        std::string outcome;
    } cases[] = {
        {"create cols 10", with(create, "cols", 10), "ok"},
        {"create cols 9", with(create, "cols", 9), "invalidHeader"},
        {"create cols 400", with(create, "cols", 400), "ok"},
        {"create cols 401", with(create, "cols", 401), "invalidHeader"},
        {"create rows 1", with(create, "rows", 1), "invalidHeader"},
        {"create rows 2", with(create, "rows", 2), "ok"},
        {"create rows 200", with(create, "rows", 200), "ok"},
        {"create rows 201", with(create, "rows", 201), "invalidHeader"},
        {"create cols \"80\"", with(create, "cols", "80"), "invalidHeader"},
        {"create profile other", with(create, "profileId", "custom"), "invalidHeader"},
        {"exited null exitCode", with(with(exited, "exitCode", nullptr), "signal", "SIGTERM"), "ok"},
        {"exited both null", exited, "ok"},
        {"exited without signal", without(exited, "signal"), "invalidHeader"},
        {"exited exitCode 2^31", with(exited, "exitCode", 2147483648LL), "invalidHeader"},
        {"exited signal of 33", with(exited, "signal", std::string(33, 'S')), "invalidHeader"},
        {"hello of 16", with(hello, "capabilities", capabilities(16)), "ok"},
        {"hello of 17", with(hello, "capabilities", capabilities(17)), "invalidHeader"},
        {"hello of a non-identifier", with(hello, "capabilities", TerminalJSON::Array{"a b"}), "invalidHeader"},
        {"policyVersion max", with(policy, "policyVersion", "18446744073709551615"), "ok"},
        {"policyVersion 0", with(policy, "policyVersion", "0"), "ok"},
        {"policyVersion of 19 nines", with(policy, "policyVersion", "9999999999999999999"), "ok"},
        {"policyVersion 18446744073709551609", with(policy, "policyVersion", "18446744073709551609"), "ok"},
        {"policyVersion 17999999999999999999", with(policy, "policyVersion", "17999999999999999999"), "ok"},
        {"policyVersion max + 1", with(policy, "policyVersion", "18446744073709551616"), "invalidHeader"},
        {"policyVersion 18446744073709551620", with(policy, "policyVersion", "18446744073709551620"),
         "invalidHeader"},
        {"policyVersion 18500000000000000000", with(policy, "policyVersion", "18500000000000000000"),
         "invalidHeader"},
        {"policyVersion of 21 digits", with(policy, "policyVersion", "100000000000000000000"), "invalidHeader"},
        {"policyVersion 01", with(policy, "policyVersion", "01"), "invalidHeader"},
        {"policyVersion 00", with(policy, "policyVersion", "00"), "invalidHeader"},
        {"policyVersion +1", with(policy, "policyVersion", "+1"), "invalidHeader"},
        {"policyVersion -1", with(policy, "policyVersion", "-1"), "invalidHeader"},
        {"policyVersion empty", with(policy, "policyVersion", ""), "invalidHeader"},
        {"policyVersion with a line feed", with(policy, "policyVersion", "1\n"), "invalidHeader"},
        {"policyVersion a number", with(policy, "policyVersion", 1), "invalidHeader"},
        {"v 2", with(policy, "v", 2), "invalidHeader"},
        {"policySynced with the envelope only", policy, "ok"},
        {"admission with managerEpoch", with(sample("terminalAdmission"), "managerEpoch", "epoch:7"),
         "invalidHeader"},
        {"admission with a space in the ticket", with(sample("terminalAdmission"), "ticket", "a b"), "invalidHeader"},
        {"admission with a ticket of 4097", with(sample("terminalAdmission"), "ticket", std::string(4097, 't')),
         "invalidHeader"},
        {"rename with a control character", with(sample("rename"), "name", "a\tb"), "invalidHeader"},
        {"rename of 65 characters", with(sample("rename"), "name", std::string(65, 'n')), "invalidHeader"},
        {"a digest in upper case", with(sample("snapshotBegin"), "sha256", std::string(64, 'A')), "invalidHeader"},
        {"totalBytes 0", with(sample("snapshotBegin"), "totalBytes", 0), "invalidHeader"},
        {"chunkOffset 8388608", with(sample("snapshotChunk"), "chunkOffset", 8388608), "invalidHeader"},
        {"an unknown stop status", with(sample("stopStatus"), "status", "gone"), "invalidHeader"},
        {"a listed session with an extra field",
         with(sample("listed"), "sessions",
              TerminalJSON::Array{TerminalJSON(TerminalJSON::Object{{"ptyId", "p"}, {"extra", 1}})}),
         "invalidHeader"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.frame), c.outcome) << c.name;
}
