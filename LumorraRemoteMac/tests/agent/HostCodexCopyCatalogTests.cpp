/*
 * Checks how supportsCopy decides, from an archive held in memory, whether one of its scripts
 * carries the declaration. The decision goes from the file's size over the header words to the
 * JSON index, then through the candidate scripts, which are fetched in chunks by a callback. Its
 * three answers must stay apart: true, false for an archive settled as a no, and none when a
 * failed read, a stale archive or a spent budget left the question open. The tests first place
 * scripts in a data string and then build an index whose entries point into it.
 */
#include "LumorraRemoteMac/agent/HostCodexCopyCatalog.h"

#include "tests/agent/CodexAsarArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using testsupport::CodexAsarArchive;
using testsupport::declaringScript;
using testsupport::plainScript;
using Json = nlohmann::json;

// An archive in memory; bytes past `stored` read as blanks, so that large files cost no memory.
struct MemoryArchive {
    std::vector<std::uint8_t> stored;
    std::uint64_t size = 0;
    std::size_t reads = 0;
    std::size_t largestRead = 0;
    std::size_t currentChecks = 0;
    std::optional<std::size_t> staleAfterChecks;  // isCurrent answers false from then on
    bool failReads = false;

    // A total above the stored bytes makes the archive claim that size; a smaller one has no
    // effect, so the default of 0 means just what is stored.
    explicit MemoryArchive(std::vector<std::uint8_t> bytes, std::uint64_t total = 0)
        : stored(std::move(bytes)), size(std::max<std::uint64_t>(total, stored.size())) {}

    std::optional<bool> decide() {
        // Counts before it compares: with staleAfterChecks = 2 the first two checks pass and the
        // third fails, with 0 the very first one fails.
        const std::function<bool()> isCurrent = [this] {
            ++currentChecks;
            return !staleAfterChecks || currentChecks <= *staleAfterChecks;
        };
        const HostCodexCopyCatalog::Read read = [this](std::uint64_t offset, std::size_t count)
            -> std::optional<std::vector<std::uint8_t>> {
            ++reads;
            largestRead = std::max(largestRead, count);
            // A read past the claimed size fails as a whole instead of returning fewer bytes.
            // Between the stored bytes and that size it succeeds with blanks.
            if (failReads || offset + count > size) return std::nullopt;
            std::vector<std::uint8_t> bytes(count, ' ');
            for (std::size_t i = 0; i < count && offset + i < stored.size(); ++i) bytes[i] = stored[offset + i];
            return bytes;
        };
        // Both callbacks live only for this call, so the counters are final when it returns.
        return HostCodexCopyCatalog::supportsCopy(size, isCurrent, read);
    }
};

// The words replace single header fields, so that an archive can be wrong in just those.
std::optional<bool> decide(const Json& index, const std::string& data, CodexAsarArchive::Words words = {}) {
    MemoryArchive archive(CodexAsarArchive::bytes(index, data, words));
    return archive.decide();
}

// Puts the script into data, so it must run before data is handed to decide().
Json oneScript(std::string& data, const std::string& script = declaringScript) {
    return CodexAsarArchive::index({{"main.js", CodexAsarArchive::place(data, script)}});
}

TEST(HostCodexCopyCatalog, TheHeaderWordsMustHaveTheArchiveLayout) {
    std::string data;
    const Json index = oneScript(data);
    const std::uint32_t j = static_cast<std::uint32_t>(index.dump().size());
    // The JSON is padded to a multiple of four, and h counts two more words in front of it: 10
    // bytes of JSON need 2 of padding and give h = 20, while 12 bytes need none and give 20 as
    // well.
    const std::uint32_t h = 8 + j + (4 - j % 4) % 4;
    // Two cases adjust the payload along with the header, so that it stays h - 4 and cannot be the
    // reason for the no: one is a byte over 8 MiB, the other leaves no room for the words before
    // the JSON.
    const struct {
        std::string name;
        CodexAsarArchive::Words words;
        std::optional<bool> expected;
    } cases[] = {
        {"well formed", {}, true},
        {"first word 5", {.first = 5}, false},
        {"header of 8,388,609 bytes", {.headerSize = 8'388'609, .payloadSize = 8'388'605}, false},
        {"payload not h - 4", {.payloadSize = h - 3}, false},
        {"no JSON", {.jsonBytes = 0}, false},
        {"padding of 4 bytes", {.padding = 4}, false},
        {"JSON longer than the header", {.headerSize = j + 4, .payloadSize = j}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(decide(index, data, c.words), c.expected) << c.name;

    // Four header words take 16 bytes, so a file of 15 is turned down by its size, without a read.
    MemoryArchive tiny(std::vector<std::uint8_t>(15, 4));
    EXPECT_EQ(tiny.decide(), false);
    EXPECT_EQ(tiny.reads, 0u);
    auto whole = CodexAsarArchive::bytes(index, data);
    // The data area begins 8 + h bytes into the file, so this cuts off the header's last byte.
    whole.resize(h + 7);  // shorter than the header
    EXPECT_EQ(MemoryArchive(whole).decide(), false);
}

TEST(HostCodexCopyCatalog, AnIndexOfAnotherShapeIsANo) {
    std::string data;
    const Json entry = CodexAsarArchive::place(data, declaringScript);
    const auto withBuild = [&](Json build) { return CodexAsarArchive::index(std::move(build)); };
    // The text files are well formed and no candidates; they only fill the folder. With main.js
    // they make 129 entries, one more than allowed, and without f0.txt exactly 128.
    Json many = Json::object();
    for (int i = 0; i < 128; ++i) many["f" + std::to_string(i) + ".txt"] = {{"size", 1}, {"offset", "0"}};
    many["main.js"] = entry;
    ASSERT_EQ(many.size(), 129u);
    Json fewer = many;
    fewer.erase("f0.txt");
    // One malformed entry spoils the whole index, even next to a valid main.js that declares. A
    // sub-folder is no error and is passed over.
    const struct {
        std::string name;
        Json index;
        std::optional<bool> expected;
    } cases[] = {
        {"no .vite", {{"files", {{"vite", {{"files", {{"build", {{"files", {{"main.js", entry}}}}}}}}}}}}, false},
        {"no build", {{"files", {{".vite", {{"files", {{"dist", {{"files", {{"main.js", entry}}}}}}}}}}}}, false},
        {"files not an object", withBuild(Json::array({entry})), false},
        {"an entry not an object", withBuild({{"main.js", entry}, {"x.js", 3}}), false},
        {"a size of the wrong type", withBuild({{"main.js", entry}, {"x.js", {{"size", "12"}}}}), false},
        {"an offset of the wrong type", withBuild({{"main.js", {{"size", entry["size"]}, {"offset", 0}}}}), false},
        {"a link of the wrong type", withBuild({{"main.js", entry}, {"x", {{"link", true}}}}), false},
        {"a sub-folder", withBuild({{"main.js", entry}, {"assets", {{"files", Json::object()}}}}), true},
        {"129 entries", withBuild(many), false},
        {"128 entries", withBuild(fewer), true},
    };
    for (const auto& c : cases) EXPECT_EQ(decide(c.index, data), c.expected) << c.name;
}

TEST(HostCodexCopyCatalog, OnlyPlainSmallScriptsAreCandidates) {
    // Each entry points at the declaring script but is no candidate, so the answer is no.
    std::string data;
    const Json entry = CodexAsarArchive::place(data, declaringScript);
    // Changes a copy of the valid entry, so a case differs from it only in the named fields.
    const auto with = [&](Json changes) {
        Json e = entry;
        e.update(changes);
        return e;
    };
    // Fills the script up to 4,194,305 bytes, one more than 4 MiB, with the declaration still at
    // its start.
    const std::string big(4'194'305 - declaringScript.size(), ' ');
    std::string bigData = declaringScript + big;
    const struct {
        std::string name;
        Json build;
        std::string data;
    } cases[] = {
        {"a name with a slash", {{"sub/main.js", entry}}, data},
        {"not a script", {{"main.json", entry}}, data},
        {"unpacked", {{"main.js", with({{"unpacked", true}})}}, data},
        {"a link", {{"main.js", with({{"link", "other.js"}})}}, data},
        {"empty", {{"main.js", with({{"size", 0}})}}, data},
        {"4,194,305 bytes", {{"main.js", {{"size", bigData.size()}, {"offset", "0"}}}}, bigData},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide(CodexAsarArchive::index(c.build), c.data), false) << c.name;
    }
    // The counterpart: an explicit false for unpacked leaves the entry a candidate, so it is the
    // value that counts, not the key.
    EXPECT_EQ(decide(CodexAsarArchive::index({{"main.js", with({{"unpacked", false}})}}), data), true);
}

TEST(HostCodexCopyCatalog, CandidatesAreTriedSmallestFirstThenByName) {
    // Of two equal sizes the first by name has a broken offset: trying it first ends the decision.
    std::string data;
    const Json declaring = CodexAsarArchive::place(data, declaringScript);
    // A copy keeps the size, which leaves the name to decide the order.
    Json broken = declaring;
    broken["offset"] = "12a";
    EXPECT_EQ(decide(CodexAsarArchive::index({{"a.js", broken}, {"b.js", declaring}}), data), false);
    // With the names swapped the declaring script comes first and answers yes before the broken
    // offset is looked at.
    EXPECT_EQ(decide(CodexAsarArchive::index({{"b.js", broken}, {"a.js", declaring}}), data), true);
    // A smaller script is tried before a larger one whatever its name.
    std::string sized;
    // Two blanks make this script larger without changing what it declares. Had a.js been tried
    // first, the answer would be yes, so the no shows that z.js came before it.
    const Json large = CodexAsarArchive::place(sized, declaringScript + "  ");
    Json small = CodexAsarArchive::place(sized, declaringScript);
    small["offset"] = "+0";
    EXPECT_EQ(decide(CodexAsarArchive::index({{"a.js", large}, {"z.js", small}}), sized), false);
}

TEST(HostCodexCopyCatalog, OffsetsAreDigitsInsideTheDataArea) {
    std::string data;
    const Json entry = CodexAsarArchive::place(data, declaringScript);
    // Leading zeros are allowed, signs and blanks are not. 18446744073709551616 is 2^64, one more
    // than 64 bits hold. With offset 1 the unchanged size runs one byte past the data, since the
    // script fills it completely.
    const struct {
        Json offset;
        std::optional<bool> expected;
    } cases[] = {
        {"0", true},        {"00", true},    {"12a", false}, {"+12", false}, {"-0", false}, {"", false},
        {" 0", false},      {Json(), false},  // absent
        {"18446744073709551616", false},      // past 64 bits
        {std::to_string(data.size()), false},  // past the file's end
        {"1", false},                          // the script's end past the data area
    };
    for (const auto& c : cases) {
        Json e = entry;
        // A null in the table stands for a missing key, which is not the same as a key holding
        // null.
        if (c.offset.is_null()) {
            e.erase("offset");
        } else {
            e["offset"] = c.offset;
        }
        EXPECT_EQ(decide(CodexAsarArchive::index({{"main.js", e}}), data), c.expected) << c.offset;
    }
}

TEST(HostCodexCopyCatalog, ReadsAreBudgetedChunkedAndStopWhenNoLongerCurrent) {
    // Seven scripts of 4 MiB each without the declaration need more than the 24 MiB budget.
    std::string data;
    Json build = Json::object();
    for (int i = 0; i < 7; ++i) {
        // The scripts lie end to end: s0.js at 0, s1.js at 4,194,304 and so on.
        build["s" + std::to_string(i) + ".js"] = {{"size", 4'194'304}, {"offset", std::to_string(i * 4'194'304ull)}};
    }
    const auto header = CodexAsarArchive::bytes(CodexAsarArchive::index(build), data);
    // Only the header is stored. The 28 MiB behind it read as blanks, so none of the scripts can
    // declare anything and the search goes on until the budget stops it.
    MemoryArchive large(header, header.size() + 7ull * 4'194'304);
    // Scripts remain unread, so the answer is open rather than no.
    EXPECT_EQ(large.decide(), std::nullopt);
    EXPECT_EQ(large.largestRead, HostCodexCopyCatalog::chunkBytes);
    // The budget is charged when a request is granted: the sixth script is never read.
    EXPECT_LE(large.reads, 2 + 5 * 64u);

    // Each chunk is asked for while current; a stale check mid-script stops the reads there.
    std::string small;
    // The declaration comes after more than 200,000 bytes, so it takes several chunks to reach it
    // and there are checks in the middle of the script.
    Json index = oneScript(small, plainScript + std::string(200'000, ' ') + declaringScript);
    MemoryArchive current(CodexAsarArchive::bytes(index, small));
    EXPECT_EQ(current.decide(), true);
    // The complete run tells how many checks a yes takes. Each smaller number must leave the
    // decision open: neither a yes from the part already read nor a no because nothing was found.
    const std::size_t checks = current.currentChecks;
    for (std::size_t stale = 0; stale < checks; ++stale) {
        MemoryArchive archive(CodexAsarArchive::bytes(index, small));
        archive.staleAfterChecks = stale;
        EXPECT_EQ(archive.decide(), std::nullopt) << stale;
    }
    MemoryArchive failing(CodexAsarArchive::bytes(index, small));
    // Here the very first read fails, which says nothing about the archive and so must not count
    // as a no.
    failing.failReads = true;
    EXPECT_EQ(failing.decide(), std::nullopt);
}

}  // namespace
}  // namespace lumorra::host
