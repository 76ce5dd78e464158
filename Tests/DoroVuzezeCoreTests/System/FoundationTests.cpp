/*
 * Pins down the exact behaviour of the basic helpers the rest of the program builds on: JSON in
 * both directions, error kinds, Base64, UUIDs, dates, file URLs, Unicode text, cancellation,
 * digests, and moving and reading files. Small structs local to the tests carry toJSON and
 * fromJSON overloads, which encodeJSON and decodeJSON reach by the type of the value. Most tests
 * walk a table of inputs and expected results, so a new case is usually one more row. Output is
 * compared byte for byte, and error sentences often are too, so a change of wording or number
 * format shows up here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Digest.hpp"
#include "System/Errors.hpp"
#include "System/FileReading.hpp"
#include "System/FileURL.hpp"
#include "System/Files.hpp"
#include "System/JSON.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"
#include "System/Unicode.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
namespace fs = std::filesystem;

namespace {

struct Inner {
    std::string name;
};
void toJSON(JSONWriter& w, const Inner& v) {
    w.beginObject();
    member(w, "name", v.name);
    w.endObject();
}

// The default values are the test input: both expected texts are built from a plain Sample{}, so
// changing a default or adding a member means changing both of them.
struct Sample {
    std::string path = "a/b";
    std::string accent = "\u00e9";
    std::string text = "line\nbreak";
    Date whole{756000000.0};
    // A quarter is exact in binary, so this prints as 756000000.25 with no rounding digits, while
    // the whole date above prints with no decimal point at all.
    Date fraction{756000000.25};
    std::vector<std::string> empty;
    Inner inner{"x"};
    std::optional<std::string> absent;
};
// Keys go out in ascending order because the writer throws std::logic_error for a key that sorts
// before the previous one. A new member has to be added at its sorted place, not at the end.
void toJSON(JSONWriter& w, const Sample& v) {
    w.beginObject();
    // The optional is empty, so value_or supplies "present" and the key is written all the same.
    // Compare optionalMember below, which leaves the key out.
    member(w, "absent", v.absent.value_or("present"));
    member(w, "accent", v.accent);
    member(w, "empty", v.empty);
    member(w, "fraction", v.fraction);
    member(w, "inner", v.inner);
    // An empty optional writes neither key nor null. Placed between two real members, it also
    // shows that a skipped member leaves no stray comma.
    optionalMember(w, "missing", std::optional<std::string>{});
    member(w, "path", v.path);
    member(w, "text", v.text);
    member(w, "whole", v.whole);
    w.endObject();
}

}  // namespace

TEST(JSONWriter, PrettyAndCompactFormsAreByteExact) {
    // The pretty form indents by two spaces a level, puts a space on both sides of the colon,
    // keeps an empty array on one line and ends without a newline. The slash is escaped as \/ in
    // both forms.
    const std::string pretty = encodeJSON(Sample{}, true);
    EXPECT_EQ(pretty,
              "{\n"
              "  \"absent\" : \"present\",\n"
              "  \"accent\" : \"\u00e9\",\n"
              "  \"empty\" : [],\n"
              "  \"fraction\" : 756000000.25,\n"
              "  \"inner\" : {\n"
              "    \"name\" : \"x\"\n"
              "  },\n"
              "  \"path\" : \"a\\/b\",\n"
              "  \"text\" : \"line\\nbreak\",\n"
              "  \"whole\" : 756000000\n"
              "}");
    EXPECT_EQ(encodeJSON(Sample{}, false),
              "{\"absent\":\"present\",\"accent\":\"\u00e9\",\"empty\":[],\"fraction\":756000000.25,"
              "\"inner\":{\"name\":\"x\"},\"path\":\"a\\/b\",\"text\":\"line\\nbreak\",\"whole\":756000000}");
}

TEST(JSONWriter, EscapesAndNumbers) {
    std::string out;
    appendJSONString(out, std::string("q\"\\\t\r\b\f\x01\x1f", 9));
    EXPECT_EQ(out, "\"q\\\"\\\\\\t\\r\\b\\f\\u0001\\u001f\"");
    // Numbers use the shortest digits that read back to the same double. In the last row
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it becomes 2^53; times 4 that
    // is 36028797018963968, and 16 digits are enough to identify it. Very large and very small
    // values switch to an exponent of at least two digits.
    const std::vector<std::pair<double, std::string>> numbers = {
        {0, "0"},         {-3, "-3"},
        {1.5, "1.5"},     {0.1, "0.1"},
        {1e-4, "0.0001"}, {123456789012.5, "123456789012.5"},
        {1e20, "1e+20"},  {1.5e16, "1.5e+16"},
        {1e-7, "1e-07"},  {9007199254740993.0 * 4, "3.602879701896397e+16"},
    };
    for (const auto& [value, text] : numbers) {
        std::string s;
        appendJSONNumber(s, value);
        EXPECT_EQ(s, text) << value;
    }
    std::string s;
    // JSON has no spelling for NaN, so the writer has to throw rather than emit a text no reader
    // would take.
    EXPECT_THROW(appendJSONNumber(s, std::nan("")), std::invalid_argument);
}

TEST(JSONWriter, RefusesTextThatIsNotUTF8) {
    // Each would make the reader refuse the whole file it went into.
    for (const std::string bad : {"a\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80"}) {
        // The inputs are, in order: a byte that never occurs in UTF-8, an overlong slash, the
        // surrogate U+D800, a three-byte sequence cut short, U+110000 just past the last code
        // point, and a lone continuation byte. The trace prints them escaped, since the raw bytes
        // would garble the log.
        SCOPED_TRACE(testing::PrintToString(bad));
        std::string out;
        EXPECT_THROW(appendJSONString(out, bad), EncodingError);
        JSONWriter writer;
        writer.beginObject();
        EXPECT_THROW(writer.key(bad), EncodingError);
        // The bad string sits behind a good one inside an array, so the error must also come out
        // of a nested value.
        EXPECT_EQ(test::errorOf<EncodingError>([&] {
                      (void)encodeJSON(std::vector<std::string>{"ok", bad});
                  }),
                  "The data couldn\u2019t be written because it isn\u2019t in the correct format.");
    }
    std::string out;
    appendJSONString(out, "caf\u00e9 \U0001F600 \u2019");
    EXPECT_EQ(out, "\"caf\u00e9 \U0001F600 \u2019\"");
    // Repair works per broken sequence, not per byte: \xff and \xfe give one U+FFFD each, while
    // the cut-off pair \xe2\x82 gives a single one.
    EXPECT_EQ(replacingInvalidUTF8("a\xff\xfe/\xe2\x82.txt \u00e9"), "a\uFFFD\uFFFD/\uFFFD.txt \u00e9");
    EXPECT_EQ(quoted("x\xc0"), "\u201cx\uFFFD\u201d");
}

// Wrong order is a mistake in the calling code rather than in the data, hence logic_error and not
// EncodingError.
TEST(JSONWriter, RefusesMembersOutOfOrder) {
    JSONWriter w;
    w.beginObject();
    w.key("b");
    w.integer(1);
    EXPECT_THROW(w.key("a"), std::logic_error);
}

namespace {

struct Strict {
    std::int64_t count = 0;
    std::int32_t small = 0;
    std::optional<std::string> note;
    Date when;
    UUID id;
    Bytes data;
};
// readMemberOr lets "small" be left out, as the accepted document below does; a missing "count" is
// an error. A null "note" reads as an empty optional.
void fromJSON(const JSONValue& json, Strict& v) {
    const JSONObject o = json.object();
    readMember(o, "count", v.count);
    readMemberOr(o, "small", v.small);
    readMember(o, "note", v.note);
    readMember(o, "when", v.when);
    readMember(o, "id", v.id);
    readMember(o, "data", v.data);
}

struct Stamped {
    Date when;
};
// With the date as its only member, a refusal can come only from the date, which the clock range
// test relies on.
void fromJSON(const JSONValue& json, Stamped& v) { readMember(json.object(), "when", v.when); }

}  // namespace

TEST(JSONReader, AcceptsWhatTheFormatAllows) {
    // Shows the leniency on purpose: 12.0 counts as an integer because it has no fraction, a
    // lower-case id is taken, and the unknown member "extra" is skipped.
    const auto v =
        decodeJSON<Strict>(R"({"count":12.0,"note":null,"when":756000000,"id":"6ba7b810-9dad-41d1-80b4-00c04fd430c8",)"
                           R"("data":"aGk=","extra":{"x":[1,2]}})");
    EXPECT_EQ(v.count, 12);
    EXPECT_FALSE(v.note.has_value());
    EXPECT_EQ(v.when, Date(756000000));
    EXPECT_EQ(v.id.string(), "6BA7B810-9DAD-41D1-80B4-00C04FD430C8");
    EXPECT_EQ(v.data, (Bytes{'h', 'i'}));
}

TEST(JSONReader, RefusesWhatTheFormatDoesNot) {
    // Starts with a comma and holds the closing brace, so it completes any prefix that ends after
    // a value. Cases that spoil the date, id or data have to spell out the whole document instead.
    const std::string tail = R"(,"when":1,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk="})";
    // Some rows sit just past a limit: 3e9 exceeds the 32-bit maximum of 2147483647, and the id is
    // one digit short. A date of 9e9 is 9978307200 in Unix seconds, beyond the roughly 9223372036
    // that a 64-bit count of nanoseconds reaches.
    const std::vector<std::string> bad = {
        R"({"count":1.9)" + tail,
        R"({"count":"1")" + tail,
        R"({"count":1e30)" + tail,
        R"({"count":1,"small":3e9)" + tail,
        R"({"count":true)" + tail,
        R"({"count":1,"when":1,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk"})",
        R"({"count":1,"when":1,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C","data":"aGk="})",
        R"({"count":1,"when":"1","id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk="})",
        // Dates the system clock cannot hold.
        R"({"count":1,"when":1e300,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk="})",
        R"({"count":1,"when":-1e300,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk="})",
        R"({"count":1,"when":9e9,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk="})",
        R"({"count":1,"when":-1.1e10,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk="})",
        R"({"when":1,"id":"6BA7B810-9DAD-41D1-80B4-00C04FD430C8","data":"aGk="})",
        R"({"count":1)" + tail + " x",
        R"([])",
        "",
    };
    for (const auto& text : bad) {
        EXPECT_THROW(decodeJSON<Strict>(text), DecodingError) << text;
    }
    // Caught by hand because the sentence is checked as well as the type; ADD_FAILURE covers the
    // path where nothing is thrown.
    try {
        decodeJSON<Strict>("{");
        ADD_FAILURE() << "a truncated document was read";
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(), "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
}

TEST(ErrorKinds, EveryErrorTypeHasItsKindAndTheSystemsOwnCarryTheirs) {
    struct Case {
        const char* name;
        std::function<void()> action;
        ErrorKind kind;
    };
    // Types have a default kind that an explicit argument overrides, as in the two given-its-kind
    // rows. System errors share the platform kind, and an exception of no known type falls back to
    // general.
    const std::vector<Case> cases = {
        {"general error", [] { throw BackupError("Choose a folder."); }, ErrorKind::general},
        {"error given its kind", [] { throw BackupError("Gone.", ErrorKind::snapshotGone); }, ErrorKind::snapshotGone},
        {"busy lock", [] { throw LockBusyError("Busy."); }, ErrorKind::lockBusy},
        {"busy lock given its kind", [] { throw LockBusyError("Busy.", ErrorKind::mountBusy); }, ErrorKind::mountBusy},
        {"cancellation", [] { throw CancellationError(); }, ErrorKind::cancelled},
        {"file error", [] { throwFileError(ENOENT, "The file \u201c/a\u201d could not be read"); },
         ErrorKind::platform},
        {"read limit", [] { throw ReadLimitError(EFBIG, "Too large."); }, ErrorKind::platform},
        {"system error", [] { throw std::system_error(EIO, std::generic_category()); }, ErrorKind::platform},
        {"decoding", [] { throw DecodingError("no name"); }, ErrorKind::decoding},
        {"encoding", [] { throw EncodingError("not UTF-8"); }, ErrorKind::encoding},
        {"transport", [] { throw URLError(URLError::Code::timedOut, "The request timed out."); }, ErrorKind::transport},
        {"anything else", [] { throw std::runtime_error("odd"); }, ErrorKind::general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = test::caughtFailure(c.action);
        // ASSERT stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, c.kind);
    }
    // The sentence is the one shown; the kind alone tells two equal sentences apart.
    EXPECT_EQ(test::caughtFailure([] { throw BackupError("Gone.", ErrorKind::snapshotGone); }),
              (Failure{ErrorKind::snapshotGone, "Gone."}));
    EXPECT_NE(BackupError("Gone.", ErrorKind::snapshotGone), BackupError("Gone."));
}

TEST(Base64, CanonicalPaddedOnly) {
    // "f" is 01100110: the first six bits give Z, the remaining 10 is filled with zeros to 100000,
    // which is g, and padding completes the group.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    // "Zh==" carries the same byte as "Zg==" but with a non-zero spare bit, so accepting it would
    // give one value two spellings. The other rows have missing, excess or misplaced padding, a
    // space, or a character of the URL alphabet.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 8=", "Zm-8"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

TEST(UUIDText, UpperCaseOutLenientCaseIn) {
    const UUID id = UUID::random();
    const std::string text = id.string();
    EXPECT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, and holds
    // the version; 4 marks a random UUID.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(UUID::parse(text), id);
    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(UUID::parse(lower), id);
    EXPECT_FALSE(UUID::parse("6BA7B810-9DAD-41D1-80B4-00C04FD430C").has_value());
    // This text has the right length of 36 but lacks the first hyphen, so checking the length
    // alone would not refuse it.
    EXPECT_FALSE(UUID::parse("6BA7B8109DAD-41D1-80B4-00C04FD430C8a").has_value());
    EXPECT_NE(UUID::random(), UUID::random());
}

TEST(DateValue, ReferenceEpoch) {
    // 978307200 is 1 January 2001 UTC in Unix seconds, the zero point of Date.
    EXPECT_DOUBLE_EQ(Date::fromUnix(978307200).secondsSinceReferenceDate, 0);
    const auto now = std::chrono::system_clock::now();
    const Date date = Date::fromSystemClock(now);
    // Not exact: around 8e8 seconds neighbouring doubles lie about 1.2e-7 apart, so nanoseconds
    // are lost on the way through Date.
    EXPECT_NEAR(std::chrono::duration<double>(date.toSystemClock() - now).count(), 0, 1e-6);
}

TEST(DateValue, DatesPastTheSystemClockAreRefusedWhenReadAndClampedWhenConverted) {
    using clock = std::chrono::system_clock;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        bool representable;
        clock::time_point converted;  // clock::time_point::min() / max() stand for "within a second of them"
    };
    const auto year2200 = clock::from_time_t(7258118400);
    const std::vector<Case> cases = {
        {0, true, clock::from_time_t(978307200)},
        {Date::fromUnix(7258118400).secondsSinceReferenceDate, true, year2200},
        {8e9, true, clock::from_time_t(8978307200)},
        {9e9, false, clock::time_point::max()},
        {1e300, false, clock::time_point::max()},
        {inf, false, clock::time_point::max()},
        {std::nan(""), false, clock::time_point::max()},
        {-1e300, false, clock::time_point::min()},
        {-inf, false, clock::time_point::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Date date(c.seconds);
        EXPECT_EQ(date.isRepresentable(), c.representable);
        EXPECT_TRUE(date.clamped().isRepresentable());
        // Clamping must leave a representable date unchanged. The NaN row fits too, since NaN
        // equals nothing and false is expected there.
        EXPECT_EQ(date.clamped() == date, c.representable);
        const clock::time_point converted = date.toSystemClock();
        if (c.converted == clock::time_point::max() || c.converted == clock::time_point::min()) {
            // Rows at either end allow two seconds, because a limit held as a double need not hit
            // the clock's last tick.
            EXPECT_LE(std::chrono::abs(converted - c.converted), std::chrono::seconds(2));
        } else {
            EXPECT_EQ(converted, c.converted);
        }
        // JSON cannot express infinity or NaN, so those rows use 1e999, which overflows a double.
        // The six decimals of to_string lose nothing, as the finite rows are whole seconds.
        const std::string text = "{\"when\":" + (std::isfinite(c.seconds) ? std::to_string(c.seconds) : "1e999") + "}";
        if (c.representable)
            EXPECT_EQ(decodeJSON<Stamped>(text).when, date);
        else
            EXPECT_THROW(decodeJSON<Stamped>(text), DecodingError);
    }
}

TEST(FileURLText, EncodesAndDecodes) {
    EXPECT_EQ(fileURLString("/media/My Disk/caf\u00e9", true), "file:///media/My%20Disk/caf%C3%A9/");
    EXPECT_EQ(fileURLString("/a/b.txt", false), "file:///a/b.txt");
    EXPECT_EQ(fileURLString("/a;b#c?d%", false), "file:///a%3Bb%23c%3Fd%25");
    EXPECT_EQ(pathFromFileURL("file:///media/My%20Disk/caf%C3%A9/"),
              std::filesystem::path("/media/My Disk/caf\u00e9/"));
    EXPECT_EQ(pathFromFileURL("file://localhost/x"), std::filesystem::path("/x"));
    EXPECT_FALSE(pathFromFileURL("http://x/y").has_value());
    // A cut-off escape is refused, and so is %00, since a NUL would end the path early in any
    // system call.
    EXPECT_FALSE(pathFromFileURL("file:///a%2").has_value());
    EXPECT_FALSE(pathFromFileURL("file:///a%00b").has_value());
}

TEST(UnicodeText, NormalisesAndLowerCases) {
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    // The key both composes accents and lower-cases, so differently typed spellings of one path
    // compare equal.
    EXPECT_EQ(pathKey("R\u00c9PORT/E\u0301"), "r\u00e9port/\u00e9");
    EXPECT_EQ(lowercased("\u0130"), "i\u0307");   // full mapping, two code points
    EXPECT_EQ(lowercased("A\u03a3"), "a\u03c3");  // no final-sigma context rule
    // Split in two because the compiler would otherwise read \xffA as a single hex escape.
    EXPECT_EQ(lowercased("\xff"
                         "A"),
              "\xff"
              "a");  // invalid bytes pass through
    // The order follows code points, not a dictionary: Z (0x5A) comes before a (0x61).
    EXPECT_LT(compareNFC("Z", "a"), 0);
    EXPECT_EQ(compareNFC("e\u0301", "\u00e9"), 0);
    EXPECT_LT(compareNFC("\u00e9", "\U0001F600"), 0);
}

TEST(UnicodeText, CountsCharactersAsTheyAreSeen) {
    // Counts what a reader sees as one character: \r\n is one, as is a thumb with its skin tone.
    // Invalid bytes count one each.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"ab", 2},
        {"a\r\nb", 3},
        {"\u00e9", 1},
        {"e\u0301", 1},
        {"\u65e5\u672c", 2},
        {"\U0001F44D\U0001F3FD", 1},
        {"\xff\xfe", 2},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(characterCount(text), count) << text;
}

TEST(Cancellation, SleepWakesAtOnce) {
    CancellationSource source;
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        source.cancel();
    });
    // The wait is far longer than the two-second bound below, so only the cancel after 50 ms can
    // let the test pass. EXPECT rather than ASSERT matters: returning before join would destroy a
    // running thread and terminate the process.
    EXPECT_THROW(source.token().sleepFor(std::chrono::seconds(30)), CancellationError);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_NO_THROW(CancellationToken().sleepFor(std::chrono::milliseconds(1)));
    int called = 0;
    {
        // The source is already cancelled, so registering has to run the callback without another
        // cancel(), and just once.
        CancellationCallback callback(source.token(), [&] { ++called; });
    }
    EXPECT_EQ(called, 1);
}

TEST(DigestValue, KnownVectors) {
    EXPECT_EQ(hexLower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Fed in two pieces to show that the split does not affect the digest: the result is that of
    // "abc".
    Digest md5(Digest::Algorithm::md5);
    md5.update("a");
    md5.update("bc");
    EXPECT_EQ(hexLower(md5.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileMoving, NeverReplacesAnItemOnAnyKindOfDisk) {
    for (const bool plainDisk : {false, true}) {
        SCOPED_TRACE(plainDisk ? "a disk without modes or links" : "this disk");
        test::TestFolder folder;
        std::optional<test::PlainDiskCalls> calls;
        // Has to be in place before the first file call. The optional keeps it alive to the end of
        // this round, and it is destroyed before the folder.
        if (plainDisk) calls.emplace();
        test::writeTextFile(folder / "new", "new");
        test::writeTextFile(folder / "taken", "taken");
        EXPECT_FALSE(moveWithoutReplacing(folder / "new", folder / "taken"));
        EXPECT_EQ(test::readTextFile(folder / "taken"), "taken");
        EXPECT_EQ(test::readTextFile(folder / "new"), "new");
        EXPECT_TRUE(moveWithoutReplacing(folder / "new", folder / "free"));
        EXPECT_EQ(test::readTextFile(folder / "free"), "new");
        EXPECT_FALSE(fs::exists(folder / "new"));
        if (plainDisk) {
            EXPECT_GT(test::PlainDiskCalls::refusals(), 0);
        }
    }
}

TEST(FileReading, RefusesWhatIsNotARegularFileWithoutWaiting) {
    test::TestFolder folder;
    test::writeTextFile(folder / "plain", "text");
    EXPECT_EQ(readFile(folder / "plain"), "text");
    // Padding appends zero bytes after the content. The expected string needs its explicit length
    // of 6, or it would end at the first NUL.
    EXPECT_EQ(readFile(folder / "plain", {.padding = 2}), std::string("text\0\0", 6));
    EXPECT_FALSE(readFile("/proc/self/status").empty());  // reports no size, read to its end

    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and there is none. The helper keeps
    // a regression from hanging the whole run.
    EXPECT_EQ(test::errorUnlessBlockedOn(fifo, [&] { readFile(fifo); }),
              "The file \u201c" + fifo.string() + "\u201d could not be read: Not a regular file.");
    // A directory gets its own reason, while the pipe and the device share "Not a regular file".
    EXPECT_EQ(test::errorOf<std::system_error>([&] { readFile(folder.path()); }),
              "The file \u201c" + folder.path().string() + "\u201d could not be read: Is a directory.");
    EXPECT_EQ(test::errorOf<std::system_error>([&] { readFile("/dev/null"); }),
              "The file \u201c/dev/null\u201d could not be read: Not a regular file.");
}
