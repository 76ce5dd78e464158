/*
 * Checks how backup records are fingerprinted, validated and stored as JSON. The builders at the
 * top and snapshotOf further down make the entries that the tests feed to
 * BackupPaths::validateEntries, the JSON encoder and decoder, and JSONFile. Path rules run through
 * a table that expects the exact message, which pins the order of the checks as well as the
 * verdict. The storage tests make one text in several ways and compare the bytes, then list the
 * folder to see that a write either replaced the file as a whole or changed nothing.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Model/BackupPaths.hpp"
#include "Model/Snapshot.hpp"
#include "Repository/SnapshotFiles.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "System/JSONFile.hpp"
#include "System/JSONReader.hpp"
#include "System/UUID.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;

namespace {

// The id follows from the path, so file("k") gets "id-k" and file("K") gets "id-K": a collision
// reported between those two rests on their paths, not on a shared id.
SourceEntry file(const std::string& path) {
    return SourceEntry{"id-" + path, path, "1", "text/plain", 1, "md5", false};
}
SourceEntry folder(const std::string& path) {
    return SourceEntry{"id-" + path, path, "directory", "application/vnd.google-apps.folder", 0, std::nullopt, true};
}

// Turns the outcome into text so that the table can compare it: the message of the BackupError, or
// an empty string when the list is accepted. Another exception type is not caught here, so it
// fails the test instead of passing for a message.
std::string failureOf(const std::vector<SourceEntry>& entries) {
    try {
        BackupPaths::validateEntries(entries);
        return "";
    } catch (const BackupError& error) {
        return error.message();
    }
}

}  // namespace

TEST(SourceEntryRecord, FingerprintAndExport) {
    SourceEntry plain{"abc", "x.txt", "12", "text/plain", 5, std::nullopt, false};
    // A missing MD5 leaves the last field empty but keeps its bar, so the text still ends in "5|".
    EXPECT_EQ(plain.fingerprint(), "abc|12|text/plain|5|");
    EXPECT_FALSE(plain.isExport());
    // The size of -1 goes into the fingerprint as it stands, with no special form for a negative
    // number.
    SourceEntry doc{"d", "Doc.docx", "3", "application/vnd.google-apps.document", -1, std::nullopt, false};
    EXPECT_EQ(doc.fingerprint(), "d|3|application/vnd.google-apps.document|-1|");
    EXPECT_TRUE(doc.isExport());
    // The path changes together with the MD5, yet the expected text differs only in its last
    // field: moving a file does not alter its fingerprint.
    SourceEntry withMD5 = plain;
    withMD5.md5 = "0cc175b9c0f1b6a831c399e269772661";
    withMD5.path = "moved/y.txt";
    EXPECT_EQ(withMD5.fingerprint(), "abc|12|text/plain|5|0cc175b9c0f1b6a831c399e269772661");
    // A folder has a vnd.google-apps type too, so that prefix alone must not make an entry an
    // export.
    EXPECT_FALSE(folder("f").isExport());
}

TEST(BackupPathRules, TableOfCases) {
    struct Case {
        std::vector<SourceEntry> entries;
        std::string message;  // empty: accepted
    };
    // The path set between these two halves is that of the later entry of the pair: "Report.txt"
    // followed by "report.txt" names "report.txt".
    const std::string r = "Two Google Drive items map to \u201c";
    const std::string rr = "\u201d. Rename one in Drive before backing up.";
    // Order matters inside a row. A part is refused when it is empty or exactly "." or "..", so
    // "a//b" fails while "a/.../b" passes. The length 3 given with "a\0b" keeps the bytes from the
    // NUL on, which a plain literal would lose. The literal after "\xaf" is split because a hex
    // escape runs on through every hex digit and would swallow the "e" of "etc". Malformed bytes
    // show as one U+FFFD each in these rows, so "\xed\xa0\x80" gives three.
    const std::vector<Case> cases = {
        {{}, ""},
        {{file("a/.../b"), file("a/ b"), folder("a")}, ""},
        {{file("")}, "Unsafe path in backup: "},
        {{file("a/./b")}, "Unsafe path in backup: a/./b"},
        {{file("../x")}, "Unsafe path in backup: ../x"},
        {{file("/abs")}, "Unsafe path in backup: /abs"},
        {{file("a/")}, "Unsafe path in backup: a/"},
        {{file("a//b")}, "Unsafe path in backup: a//b"},
        {{file("a/..")}, "Unsafe path in backup: a/.."},
        {{file(std::string("a\0b", 3))}, "Unsafe path in backup: " + std::string("a\0b", 3)},
        {{file("Report.txt"), file("report.txt")}, r + "report.txt" + rr},
        {{file("caf\u00e9"), file("cafe\u0301")}, r + "cafe\u0301" + rr},
        {{file("A"), file("a/b")},
         "A file and folder conflict at \u201c"
         "a/b"
         "\u201d."},
        {{file("x/A"), file("X/a/b/c")},
         "A file and folder conflict at \u201c"
         "X/a/b/c"
         "\u201d."},
        {{folder("a"), file("a/b")}, ""},
        {{file("same"), folder("same")}, r + "same" + rr},
        // A collision of two earlier entries is reported before an unsafe path further down.
        {{file("k"), file("K"), file("../bad")}, r + "K" + rr},
        // An unsafe path is reported before a later collision.
        {{file("k"), file("../bad"), file("K")}, "Unsafe path in backup: ../bad"},
        // Collisions come before conflicts, whatever the order.
        {{file("d"), file("d/e"), file("Q"), file("q")}, r + "q" + rr},
        // Text that is not UTF-8 could never be read back; the message shows U+FFFD in its place.
        {{file("Docs/caf\xe9.txt")}, "Unsafe path in backup: Docs/caf\uFFFD.txt"},
        {{folder("\xc0\xaf"
                 "etc"),
          file("ok")},
         "Unsafe path in backup: \uFFFD\uFFFDetc"},
        {{file("a/\xed\xa0\x80")}, "Unsafe path in backup: a/\uFFFD\uFFFD\uFFFD"},
        {{file("k"), file("K"), file("bad\xff")}, r + "K" + rr},
        // Non-ASCII ancestors are keyed afresh.
        {{file("\u00c9t\u00e9"), file("e\u0301te\u0301/x")},
         "A file and folder conflict at \u201c"
         "e\u0301te\u0301/x"
         "\u201d."},
    };
    // The rows have no names, so the index in the failure text is what identifies one.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(failureOf(cases[i].entries), cases[i].message) << "case " << i;
    }
}

// The sample is already in the encoder's own form: keys in alphabetical order, a space before each
// colon, slashes escaped, absent optional fields left out. The byte comparison after the round
// trip depends on that, so a field added to the records has to be added here in its sorted place.
TEST(SnapshotRecord, ReadsAndWritesBackUnchanged) {
    const std::string stored =
        "{\n"
        "  \"completedAt\" : 756000000.25,\n"
        "  \"entries\" : [\n"
        "    {\n"
        "      \"source\" : {\n"
        "        \"id\" : \"f1\",\n"
        "        \"isDirectory\" : true,\n"
        "        \"mimeType\" : \"application\\/vnd.google-apps.folder\",\n"
        "        \"path\" : \"Docs\",\n"
        "        \"size\" : 0,\n"
        "        \"version\" : \"directory\"\n"
        "      },\n"
        "      \"storedSize\" : 0\n"
        "    },\n"
        "    {\n"
        "      \"objectHash\" : \"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\",\n"
        "      \"source\" : {\n"
        "        \"id\" : \"f2\",\n"
        "        \"isDirectory\" : false,\n"
        "        \"md5\" : \"5d41402abc4b2a76b9719d911017c592\",\n"
        "        \"mimeType\" : \"text\\/plain\",\n"
        "        \"path\" : \"Docs\\/h\u00e9llo.txt\",\n"
        "        \"size\" : 5,\n"
        "        \"version\" : \"7\"\n"
        "      },\n"
        "      \"storedSize\" : 5\n"
        "    }\n"
        "  ],\n"
        "  \"id\" : \"0E6A3B9C-8B7F-4C1D-9E2A-1B2C3D4E5F60\",\n"
        "  \"schemaVersion\" : 1,\n"
        "  \"startedAt\" : 756000000,\n"
        "  \"summary\" : {\n"
        "    \"added\" : 1,\n"
        "    \"downloadedBytes\" : 5,\n"
        "    \"exported\" : 0,\n"
        "    \"removed\" : 0,\n"
        "    \"unchanged\" : 0,\n"
        "    \"updated\" : 0\n"
        "  },\n"
        "  \"unitID\" : \"5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\"\n"
        "}";
    const Snapshot snapshot = decodeJSON<Snapshot>(stored);
    // Stops the test on a wrong count, because the next lines index both entries.
    ASSERT_EQ(snapshot.entries.size(), 2u);
    EXPECT_FALSE(snapshot.entries[0].objectHash.has_value());
    EXPECT_EQ(snapshot.entries[1].source.path, "Docs/h\u00e9llo.txt");
    // With added at 1 and downloadedBytes at 5, a result of 1 shows that bytes are not counted as
    // changes.
    EXPECT_EQ(snapshot.summary.changed(), 1);
    EXPECT_EQ(encodeJSON(snapshot), stored);

    // A missing storedSize makes the whole file unreadable.
    std::string broken = stored;
    // The search text starts at the comma before the key, so what remains is still well-formed
    // JSON and the error comes from the absent key, not from bad syntax. The first match is the
    // folder entry, whose stored size is 0.
    const auto at = broken.find(",\n      \"storedSize\" : 0");
    broken.erase(at, std::string(",\n      \"storedSize\" : 0").size());
    EXPECT_THROW(decodeJSON<Snapshot>(broken), DecodingError);
}

namespace {

// A document holding the entries as a snapshot does, written one after another on one writer as
// a short list is, or as a list.
std::string entriesDocument(const std::vector<SnapshotEntry>& entries, bool pretty, bool inOrder) {
    JSONWriter w(pretty);
    w.beginObject();
    w.key("entries");
    // This branch opens the array itself and adds one entry at a time, which gives the reference
    // text that the list overload in the other branch has to match byte for byte.
    if (inOrder) {
        w.beginArray();
        for (const SnapshotEntry& entry : entries) writeValue(w, entry);
        w.endArray();
    } else {
        writeValue(w, entries);
    }
    w.endObject();
    return w.take();
}

// Builds entries that vary with their index, so that a lost, doubled or swapped one shows up.
// Index 8, for example, is a text/plain file named "line\nbreak 8" with version "8", size 8000,
// stored size 8 and no MD5. The two UUIDs are random, so two calls never give equal snapshots to
// compare.
Snapshot snapshotOf(std::size_t count) {
    // Braces, quotes, a backslash, a tab and a line break inside names must come out escaped where
    // JSON asks for it and must not be taken for structure.
    const char* awkward[] = {"a}{b", "caf\u00e9/\u00e9t\u00e9", "quote\"back\\slash/tab\t", "line\nbreak", "x"};
    std::vector<SnapshotEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const bool folder = i % 7 == 0;
        SourceEntry source{"id" + std::to_string(i),
                           std::string(awkward[i % 5]) + " " + std::to_string(i),
                           folder ? "directory" : std::to_string(i % 13),
                           folder ? "application/vnd.google-apps.folder" : "text/plain",
                           folder ? 0 : static_cast<std::int64_t>(i) * 1000,
                           std::nullopt,
                           folder};
        // Index 7 is a folder and also leaves remainder 1, so some folders carry an MD5 too.
        if (i % 3 == 1) source.md5 = std::string(32, 'c');
        entries.push_back(SnapshotEntry{source,
                                        folder ? std::nullopt : std::optional<std::string>(std::string(64, 'a')),
                                        folder ? 0 : static_cast<std::int64_t>(i)});
    }
    RunSummary summary;
    summary.added = static_cast<std::int64_t>(count);
    return Snapshot(UUID::random(), UUID::random(), Date(800000000.25), Date(800000100.5), entries, summary);
}

}  // namespace

// The counts sit on and next to 1024, 8192 and 12000, so a mistake at such an edge, like a missing
// comma or a repeated entry, appears as a difference in the text.
TEST(SnapshotRecord, LargeSnapshotsAreWrittenOnThreadsByteForByte) {
    test::TestFolder folder;
    // The largest file replaced is one the system frees on a thread of its own.
    for (std::size_t count : {0, 1, 2, 1023, 1024, 1025, 8192, 8193, 12000, 12001}) {
        SCOPED_TRACE(count);
        const Snapshot snapshot = snapshotOf(count);
        for (bool pretty : {true, false}) {
            EXPECT_EQ(entriesDocument(snapshot.entries, pretty, false),
                      entriesDocument(snapshot.entries, pretty, true));
        }
        // Written to a file as it is made, in pieces.
        const std::string expected = encodeJSON(snapshot, true);
        // The target is the same in each round, so from the second count on this also replaces an
        // existing file.
        JSONFile::write(snapshot, folder / "Snapshot.json");
        EXPECT_EQ(test::readTextFile(folder / "Snapshot.json"), expected);
        EXPECT_EQ(decodeJSON<Snapshot>(expected), snapshot);
    }
}

TEST(SnapshotRecord, ABadItemLateInALongListReplacesNothing) {
    test::TestFolder folder;
    const auto target = folder / "Snapshot.json";
    test::writeTextFile(target, "old");
    Snapshot snapshot = snapshotOf(20000);
    // Far enough in that much of the text has gone to the temporary file before it is met.
    snapshot.entries[19000].source.path = "late \xff";
    // Encoding in memory must fail in the same way as writing to a file, which the next line
    // checks.
    EXPECT_THROW(encodeJSON(snapshot), EncodingError);
    EXPECT_THROW(JSONFile::write(snapshot, target), EncodingError);
    EXPECT_EQ(test::readTextFile(target), "old");
    // The listing shows that the partly written temporary file was removed as well.
    EXPECT_EQ(test::listTree(folder.path()), std::vector<std::string>{"Snapshot.json"});
}

TEST(JSONFileWrite, ReplacesWithMode0600AndLeavesNoTemporary) {
    test::TestFolder folder;
    const auto target = folder / "Value.json";
    test::writeTextFile(target, "old");
    ::chmod(target.c_str(), 0644);
    // The file starts out with mode 0644, so the 0600 found afterwards must come from the write
    // and not from the file it replaced.
    RunSummary summary;
    summary.added = 3;
    JSONFile::write(summary, target);
    EXPECT_EQ(test::modeOf(target), 0600u);
    EXPECT_EQ(JSONFile::read<RunSummary>(target), summary);
    EXPECT_EQ(test::listTree(folder.path()), std::vector<std::string>{"Value.json"});
    // A missing parent folder is an error; write does not create it.
    EXPECT_THROW(JSONFile::write(summary, folder / "missing" / "x.json"), std::system_error);
    EXPECT_THROW(JSONFile::read<RunSummary>(folder / "absent.json"), std::system_error);
}

TEST(JSONFileWrite, ReadersNeverSeeAPartialFile) {
    test::TestFolder folder;
    const auto target = folder / "Snapshot.json";
    Snapshot big;
    for (int i = 0; i < 200; ++i) big.entries.push_back(SnapshotEntry{file("p/" + std::to_string(i)), std::nullopt, 0});
    // The first version has to be in place before the reader starts, or a missing file would be
    // counted as a failure.
    JSONFile::write(big, target);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, failures{0};
    std::thread reader([&] {
        while (!done) {
            try {
                const auto value = JSONFile::read<Snapshot>(target);
                if (value.entries.size() != 200) ++failures;
            } catch (...) {
                // An exception that left the thread function would end the whole program, so each
                // one is counted instead.
                ++failures;
            }
            ++reads;
        }
    });
    for (int i = 0; i < 1000; ++i) {
        big.summary.added = i;
        JSONFile::write(big, target);
    }
    // Must be set before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(test::listTree(folder.path()), std::vector<std::string>{"Snapshot.json"});
}
