/*
 * Checks that a key-value store for settings gives every stored value back under its own key and
 * kind, refuses what it cannot hold, and, in its file-backed form, shares one JSON file between
 * instances. The parameterised tests put the same expectations to an in-memory and a file-backed
 * store, writing through defaults and mostly reading back through reader(). The other fixture
 * opens two instances on the same paths and domain to play two processes, and reads or rewrites
 * the file between calls. The stores are built from a home that belongs to the fixture, so the
 * home must outlive them.
 */
#include "LumorraPlatform/defaults/SystemUserDefaults.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using lumorra::platform::PlatformPaths;
using lumorra::platform::SystemUserDefaults;
using lumorra::platform::UserDefaults;
using lumorra::testing::modeOf;
using Value = UserDefaults::Value;
using Bytes = UserDefaults::Bytes;

namespace {

// The text is not checked as JSON, so a test can plant malformed content as well as valid content.
void replaceFile(const fs::path& path, const std::string& text) {
    lumorra::core::writeFileAtomically(path, Bytes(text.begin(), text.end()));
}

// Binary mode leaves the bytes untouched, which the exact comparison with the expected layout
// relies on. A file that cannot be opened gives an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every kind of value, nested data and keys that look like the file's own tags among them.
Value nestedDictionary() {
    // This key equals the tag that marks binary data in the file, yet it holds text. Without
    // escaping, a reader could take the object around it for data.
    return Value{{"$data", "a text, not data"},
                 {"$$twice", 1},
                 {"blob", Value::binary({0, 255, 10})},
                 {"list", Value::array({Value::binary({}), -7, 2.5, "x", true, Value::object()})}};
}

class UserDefaultsForms : public ::testing::TestWithParam<const char*> {
protected:
    // The declaration order matters: paths is computed from home, and make() reads paths while
    // defaults is being initialised. Destruction runs the other way, so both stores are gone
    // before the home is.
    lumorra::testing::TemporaryHome home;
    PlatformPaths paths = lumorra::testing::pathsIn(home);
    std::unique_ptr<UserDefaults> defaults = make();

    std::unique_ptr<UserDefaults> make() {
        // The parameter is a const char*, so it is wrapped in a std::string to compare the
        // characters and not the pointers.
        if (std::string(GetParam()) == "memory") return std::make_unique<lumorra::testing::MemoryUserDefaults>();
        return std::make_unique<SystemUserDefaults>(paths, "com.example.domain");
    }

    // What another process sees: for the file form a second instance over the same file.
    UserDefaults& reader() {
        if (std::string(GetParam()) == "memory") return *defaults;
        // Built on the first call, so after the writes a test made before it, and then kept so
        // that the returned reference stays valid for the rest of the test.
        if (!reopened) reopened = make();
        return *reopened;
    }

private:
    std::unique_ptr<UserDefaults> reopened;
};

class SystemUserDefaultsTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    PlatformPaths paths = lumorra::testing::pathsIn(home);
    SystemUserDefaults defaults{paths, "com.example.domain"};
    // Constructed before either instance writes, so whatever it sees of the other's changes was
    // read later and not at construction.
    SystemUserDefaults otherProcess{paths, "com.example.domain"};
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, UserDefaultsForms, ::testing::Values("system", "memory"));

TEST_P(UserDefaultsForms, EveryKindReadsBackAsItsOwnKindOnly) {
    defaults->setString("s", "text");
    defaults->setBoolean("b", false);
    defaults->setInteger("i", std::numeric_limits<std::int64_t>::min());
    defaults->setNumber("n", 3.0);
    defaults->setData("d", Bytes{1, 2, 3});
    defaults->setArray("a", Value::array({1, "two"}));
    defaults->setDictionary("o", nestedDictionary());
    defaults->setData("empty", Bytes{});
    auto& read = reader();

    EXPECT_EQ(read.string("s"), "text");
    EXPECT_EQ(read.boolean("b"), false);
    EXPECT_EQ(read.integer("i"), std::numeric_limits<std::int64_t>::min());
    // An integer may also be read as a number. The smallest one is -2^63, a power of two, so its
    // conversion to double is exact.
    EXPECT_EQ(read.number("i"), static_cast<double>(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(read.number("n"), 3.0);
    EXPECT_EQ(read.integer("n"), std::nullopt) << "a floating-point 3.0 stays one";
    EXPECT_EQ(read.data("d"), (Bytes{1, 2, 3}));
    EXPECT_EQ(read.array("a"), Value::array({1, "two"}));
    EXPECT_EQ(read.dictionary("o"), nestedDictionary());

    // A value asked for as another kind gives nullopt and is not converted: the text "text" is no
    // boolean, and an array is no dictionary.
    EXPECT_EQ(read.boolean("s"), std::nullopt);
    EXPECT_EQ(read.string("b"), std::nullopt);
    EXPECT_EQ(read.data("s"), std::nullopt);
    EXPECT_EQ(read.dictionary("a"), std::nullopt);
    EXPECT_EQ(read.array("o"), std::nullopt);
    // Empty data is still a stored value and must stay distinct from a missing key, which gives
    // nullopt.
    EXPECT_EQ(read.data("empty"), Bytes{});
    EXPECT_EQ(read.value("missing"), std::nullopt);
}

TEST_P(UserDefaultsForms, RemovingOrSettingNullLeavesNothing) {
    defaults->setString("a", "x");
    defaults->setString("b", "y");
    defaults->remove("a");
    // A null at the top level acts as a removal. Inside an array or object it is refused instead.
    defaults->setValue("b", nullptr);
    defaults->remove("never");
    EXPECT_EQ(defaults->value("a"), std::nullopt);
    EXPECT_EQ(defaults->value("b"), std::nullopt);
}

TEST_P(UserDefaultsForms, RefusesValuesThatCannotBeStored) {
    defaults->setString("kept", "x");
    // JSON has no form for NaN or infinity, and 2^64-1 lies above 2^63-1, the largest signed
    // 64-bit integer.
    const Value refused[] = {
        Value::array({1, nullptr}),
        Value{{"k", nullptr}},
        Value(std::nan("")),
        Value(std::numeric_limits<double>::infinity()),
        Value(std::numeric_limits<std::uint64_t>::max()),
    };
    for (const auto& value : refused) {
        // Each attempt targets a key that already holds "x", so the last check can show that a
        // refused write leaves the old value in place.
        EXPECT_THROW(defaults->setValue("kept", value), lumorra::core::Error) << value.dump();
    }
    EXPECT_THROW(defaults->setArray("kept", Value::object()), lumorra::core::Error);
    EXPECT_THROW(defaults->setDictionary("kept", Value::array()), lumorra::core::Error);
    EXPECT_EQ(defaults->string("kept"), "x");
}

TEST_P(UserDefaultsForms, EveryKeyReadsBackUnderItsOwnName) {
    // Keys that look like the file's own escapes or tags, at the top and nested.
    const std::pair<std::string, Value> rows[] = {
        {"$top", "dollar"},
        {"$$twice", 2},
        {"$data", Value::binary({7})},
        {"$", true},
        {"", "empty key"},
        {"plain", Value{{"$inner", Value{{"$$deeper", 1}}}, {"$data", "text"}}},
        {"a/b \xc3\xa9", Value::array({Value{{"$k", "v"}}})},
    };
    // All rows are stored before the first is read, so two keys that ended up under the same name
    // in the store would show as a wrong value.
    for (const auto& [key, value] : rows) defaults->setValue(key, value);
    auto& read = reader();
    for (const auto& [key, value] : rows) EXPECT_EQ(read.value(key), value) << key;
    // These are the names a mistaken escape would leave behind: "$top" with a dollar lost is
    // "top", with one too many it is "$$top", and "$$twice" with one lost is "$twice".
    for (const char* renamed : {"top", "$twice", "data", "$$top"}) EXPECT_EQ(read.value(renamed), std::nullopt) << renamed;
}

TEST_P(UserDefaultsForms, RefusesTextThatIsNotUtf8AndKeepsWhatWasStored) {
    defaults->setString("kept", "x");
    // In order: a byte that UTF-8 never uses, a two-byte sequence cut short, an overlong form of
    // "/", the surrogate U+D800, and U+110000, one past the last code point.
    const std::string bad[] = {"\xff", "ok\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
    for (const std::string& text : bad) {
        SCOPED_TRACE(testing::PrintToString(text));
        // The bad text is tried as the value itself, as an array element and as a key two levels
        // down, so the check has to walk the whole tree, keys included.
        for (const Value& value : {Value(text), Value::array({"fine", text}), Value{{"nested", Value{{text, 1}}}}}) {
            try {
                defaults->setValue("kept", value);
                ADD_FAILURE() << "stored";
            } catch (const lumorra::core::Error& error) {
                EXPECT_EQ(error.code(), "user_defaults_value_invalid");
            }
        }
        EXPECT_FALSE(UserDefaults::isStorable(Value(text)));
        // A key of such text is refused too, whatever the value.
        for (const auto& set : std::vector<std::function<void()>>{[&] { defaults->setString(text, "v"); },
                                                                   [&] { defaults->setData(text, Bytes{1}); }}) {
            // The values are fine here, so the error code has to blame the key.
            try {
                set();
                ADD_FAILURE() << "stored under the key";
            } catch (const lumorra::core::Error& error) {
                EXPECT_EQ(error.code(), "user_defaults_key_invalid");
            }
        }
    }
    auto& read = reader();
    EXPECT_EQ(read.string("kept"), "x");
}

TEST_F(SystemUserDefaultsTest, KeepsTheDomainInAnOwnerOnlyFileInAnOwnerOnlyFolder) {
    defaults.setNumber("n", 0.5);
    EXPECT_EQ(defaults.file(), paths.preferences() / "com.example.domain.json");
    EXPECT_EQ(modeOf(defaults.file()), 0600u);
    EXPECT_EQ(modeOf(paths.preferences()), 0700u);
}

TEST_F(SystemUserDefaultsTest, AFirstChangeFlushesEveryFolderItMakes) {
    lumorra::testing::FaultInjectingFileSystem files;
    SystemUserDefaults recorded(paths, "com.example.domain", files);
    recorded.setBoolean("b", true);
    const fs::path root = paths.library().parent_path();
    // Folders appear from the outside in, and the file arrives by a rename, so a reader finds
    // either no file or a complete one.
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), root),
              (std::vector<std::string>{"mkdir Library", "mkdir Library/Preferences",
                                        "rename Library/Preferences/com.example.domain.json"}));
    // A new folder entry can be lost in a power failure until its parent is flushed, even when the
    // file's own content is on disk.
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

TEST_F(SystemUserDefaultsTest, WritesTheDomainFileInItsReadableForm) {
    // Files written by earlier versions hold exactly this form, and every double in it reads back as one.
    defaults.setString("$top", "t");
    defaults.setBoolean("b", true);
    // These bytes split into the six-bit groups 63, 63, 63, 62, which standard base64 writes as
    // "///+", covering both of its non-alphanumeric characters.
    defaults.setData("d", Bytes{0xFF, 0xFF, 0xFE});
    defaults.setInteger("i", -7);
    // Whole doubles keep a fraction or an exponent, so 3.0 does not read back as an integer. 1e14
    // is written out in full while 1e15 switches to an exponent, and -0.0 keeps its sign.
    defaults.setArray("n", Value::array({3.0, -0.0, 2.5, 0.0001, 0.00012, 1e-5, 1e14, 1e15, 1152921504606846976.0,
                                         1e300, 5e-324}));
    defaults.setDictionary("o", Value{{"$x", 1}, {"e", Value::object()}, {"l", Value::array()}});
    defaults.setString("s", "a/b \"q\"\n\xc3\xa9");
    // Keys come out sorted, with "$$top" first because "$" sorts before the letters. The raw
    // literal is interrupted for the last character, since escapes such as \xc3 are not processed
    // inside it.
    EXPECT_EQ(fileText(defaults.file()), R"({
  "$$top": "t",
  "b": true,
  "d": {
    "$data": "///+"
  },
  "i": -7,
  "n": [
    3.0,
    -0.0,
    2.5,
    0.0001,
    0.00012,
    1e-05,
    100000000000000.0,
    1e+15,
    1.152921504606847e+18,
    1e+300,
    5e-324
  ],
  "o": {
    "$$x": 1,
    "e": {},
    "l": []
  },
  "s": "a/b \"q\"\n)" "\xc3\xa9" R"("
}
)");
}

TEST_F(SystemUserDefaultsTest, SeesAChangeThatAnotherProcessMade) {
    defaults.setString("mode", "session");
    EXPECT_EQ(otherProcess.string("mode"), "session");
    otherProcess.setString("mode", "always");
    EXPECT_EQ(defaults.string("mode"), "always");

    // Also a writer that is not one of us, rewriting the file in place.
    std::ofstream(defaults.file(), std::ios::trunc) << R"({"mode": "plugged_in"})";
    // The temporary stream closed at the end of its statement, so its text has reached the file
    // before this read.
    EXPECT_EQ(defaults.string("mode"), "plugged_in");
    // Here the file is replaced and not rewritten in place. "AAE=" is base64 for the bytes 0 and
    // 1.
    replaceFile(defaults.file(), R"({"mode": "plugged_in", "more": {"$data": "AAE="}})");
    EXPECT_EQ(defaults.data("more"), (Bytes{0, 1}));
}

TEST_F(SystemUserDefaultsTest, ChangesOfTwoProcessesToDifferentKeysBothStay) {
    EXPECT_EQ(defaults.value("a"), std::nullopt);  // now holds a view of the domain
    otherProcess.setInteger("b", 2);
    // The write has to merge into what the file holds now. Writing back the view read two lines
    // earlier would drop "b".
    defaults.setInteger("a", 1);
    SystemUserDefaults reopened(paths, "com.example.domain");
    EXPECT_EQ(reopened.integer("a"), 1);
    EXPECT_EQ(reopened.integer("b"), 2);
}

TEST_F(SystemUserDefaultsTest, ConcurrentWritersOfTwoInstancesLoseNoKey) {
    constexpr int perWriter = 30;
    auto writeKeys = [](UserDefaults& into, const std::string& prefix) {
        for (int i = 0; i < perWriter; ++i) into.setInteger(prefix + std::to_string(i), i);
    };
    // std::thread copies its arguments, hence std::ref. Each thread has an instance to itself, so
    // the two contend only over the shared file.
    std::thread first(writeKeys, std::ref(defaults), "a");
    std::thread second(writeKeys, std::ref(otherProcess), "b");
    first.join();
    second.join();
    SystemUserDefaults reopened(paths, "com.example.domain");
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < perWriter; ++i) EXPECT_EQ(reopened.integer(prefix + std::to_string(i)), i) << prefix << i;
    }
}

TEST_F(SystemUserDefaultsTest, ADamagedFileReadsAsEmptyAndKeepsOnlyWhatItCouldRead) {
    // replaceFile runs before any store has written, so the folder has to be made here.
    fs::create_directories(paths.preferences());
    const std::pair<const char*, const char*> files[] = {
        {"{not json", nullptr},
        {"[1, 2]", nullptr},
        {R"({"good": 1, "badData": {"$data": "%%%"}, "null": null, "nested": [1, null]})", "good"},
    };
    for (const auto& [text, survivor] : files) {
        replaceFile(defaults.file(), text);
        for (const char* key : {"good", "badData", "null", "nested"}) {
            // A null survivor means that no key may be present, and the && stops before a
            // std::string is built from it. In the last file "nested" is dropped whole, not just
            // its null element.
            EXPECT_EQ(defaults.value(key).has_value(), survivor && std::string(key) == survivor) << text << " " << key;
        }
    }
    defaults.setBoolean("fresh", true);
    EXPECT_EQ(SystemUserDefaults(paths, "com.example.domain").boolean("fresh"), true);
}

TEST(SystemUserDefaults, RefusesADomainThatIsNotOnePlainFileName) {
    PlatformPaths paths("/h", "/s", "/t");
    // The explicit length 3 keeps the embedded NUL; without it the string would end at "a", a
    // plain name.
    for (const std::string& domain : std::vector<std::string>{"", ".", "..", "a/b", "../x", std::string("a\0b", 3)}) {
        EXPECT_THROW(SystemUserDefaults(paths, domain), lumorra::core::Error) << domain;
    }
}
