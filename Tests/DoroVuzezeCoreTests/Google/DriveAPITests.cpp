/*
 * Runs DriveAPI against a fake Google server and checks both what a call returns and which
 * requests it sent. The fixture stores a valid token, and tests fill the fake drive with items
 * before calling roots, children, folders, file or inventory. Tests that need several drives start
 * further servers and build clients that share the fixture's OAuth client and stored account. The
 * exported-name tests call a static function and need no server. The last tests delay, refuse or
 * cancel answers to show that listing folders in parallel leaves the result and the reported error
 * as a one-by-one walk would give them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "FakeGoogleServer.hpp"
#include "FakeGoogleServerDrive.hpp"
#include "Google/Credentials.hpp"
#include "Google/DriveAPI.hpp"
#include "Google/GoogleAuth.hpp"
#include "Google/OAuthClient.hpp"
#include "Model/Snapshot.hpp"
#include "Model/SyncUnit.hpp"
#include "System/Base64.hpp"
#include "System/Cancellation.hpp"
#include "System/Date.hpp"
#include "System/Errors.hpp"
#include "System/JSON.hpp"
#include "TestSupport.hpp"

using namespace dorovuzeze;
using namespace dorovuzeze::test;

namespace {

const std::string folderType = "application/vnd.google-apps.folder";
// The same field list is sent bare when one item is asked for and inside files(...) when a folder
// is listed. It must match the client's text exactly, order included.
const std::string itemFields =
    "id,name,mimeType,version,modifiedTime,size,md5Checksum,trashed,driveId,capabilities(canDownload)";

// The size is cleared along with the change of type, and the inventory reports such an item with
// size -1. Without the reset it would show the size the file was created with.
FakeDriveItem typed(FakeDriveItem item, std::string mimeType) {
    item.mimeType = std::move(mimeType);
    item.size.reset();
    return item;
}

// Puts all the compared fields on one line, so a mismatch in the long inventory list can be read
// directly. A missing checksum shows as "-", which keeps it apart from an empty one.
std::string describeEntry(const SourceEntry& e) {
    return e.path + " | " + e.id + " | " + e.version + " | " + e.mimeType + " | " + std::to_string(e.size) + " | " +
           e.md5.value_or("-") + (e.isDirectory ? " | folder" : " | file");
}

// Makes the comparison independent of the order in which query parameters were sent. If a name
// occurs twice, the first value is the one kept.
std::map<std::string, std::string> asMap(const std::vector<std::pair<std::string, std::string>>& items) {
    return std::map<std::string, std::string>(items.begin(), items.end());
}

// Looks for BackupError alone; decoding and cancellation errors are checked by their type
// elsewhere.
std::string messageOf(const std::function<void()>& call) { return errorOf<BackupError>(call); }

// A signed-in account whose token stays valid for an hour, in a private data directory.
class DriveAPITest : public ::testing::Test {
protected:
    // The variable must be set before the save, because the credential store takes its folder from
    // it. The api member already exists at this point, so the token has to be in place by the
    // first request, not by its construction.
    void SetUp() override {
        ::setenv("TAVO_DATA_DIR", data.path().c_str(), 1);
        // Expiry lies 3600 seconds ahead, so no request needs a token refresh first. Tests that
        // count requests exactly depend on this.
        OAuthToken token{"access-1", "refresh-1", Date(Date::now().secondsSinceReferenceDate + 3600),
                         std::string(GoogleScopes::drive)};
        const std::string json = encodeJSON(token, false);
        AppCredentials::save(Bytes(json.begin(), json.end()), GoogleAuth::storageIdentifier("account-1"));
    }
    // The environment is shared by the whole process, and this test's folder disappears with the
    // fixture.
    void TearDown() override { ::unsetenv("TAVO_DATA_DIR"); }

    // Selects the listing address itself. A request for one item goes to /drive/v3/files/ID and is
    // not included.
    std::vector<FakeRequest> listings() const { return server.requests("GET", "/drive/v3/files"); }

    // The order of these members matters: drive is a reference obtained from server, and api is
    // given the server's endpoints, so server has to be built before both.
    TestFolder data;
    FakeGoogleServer server;
    FakeDrive& drive = FakeDrive::of(server);
    DriveAPI api{
        GoogleAuth(OAuthClient{"client.apps.googleusercontent.com", "secret", std::nullopt}, server.endpoints()),
        "account-1"};
    // A token without a source, for calls that are not meant to be cancelled.
    CancellationToken never;
};

}  // namespace

TEST_F(DriveAPITest, RootsAreMyDriveAloneWithoutSharedDrives) {
    // The entry for My Drive is put in by the client, as the fake service has no shared drive to
    // report. Its missing third member marks it as not belonging to a shared drive.
    EXPECT_EQ(api.roots(never), (std::vector<DriveLocation>{{"root", "My Drive", std::nullopt}}));
    auto sent = server.requests();
    // A single request also proves that the stored token was used as it is, without a visit to the
    // token endpoint.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/drive/v3/drives");
    EXPECT_EQ(asMap(sent[0].queryItems()),
              (std::map<std::string, std::string>{{"fields", "nextPageToken,drives(id,name)"}, {"pageSize", "100"}}));
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
}

TEST_F(DriveAPITest, SharedDrivesOfTwoPagesFollowMyDriveInOrder) {
    drive.addSharedDrive("sdB", "Beta");
    drive.addSharedDrive("sdA", "Alpha");
    drive.addSharedDrive("sdC", "Gamma");
    // Three drives at two per page take two requests. The expected order is Beta, Alpha, Gamma, as
    // they were added: shared drives are not sorted by name, unlike the children of a folder.
    drive.setPageSize(2);
    EXPECT_EQ(api.roots(never), (std::vector<DriveLocation>{{"root", "My Drive", std::nullopt},
                                                            {"sdB", "Beta", "sdB"},
                                                            {"sdA", "Alpha", "sdA"},
                                                            {"sdC", "Gamma", "sdC"}}));
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The first page is asked for without the parameter, not with an empty one. The second request
    // carries the token that the first answer gave.
    EXPECT_FALSE(sent[0].parameter("pageToken"));
    EXPECT_EQ(sent[1].parameter("pageToken"), "p1");
}

TEST_F(DriveAPITest, ListingQueriesNameTheCorpusOfTheFolder) {
    drive.addSharedDrive("sd1", "Team");
    const std::string fields = "nextPageToken,incompleteSearch,files(" + itemFields + ")";
    // The two cases differ in two independent ways. The location decides the corpus: "user" alone
    // for My Drive, "drive" together with driveId for a shared drive. The foldersOnly flag adds
    // the MIME type condition to q.
    struct Case {
        DriveLocation location;
        bool foldersOnly;
        std::map<std::string, std::string> query;
    };
    const Case cases[] = {
        {{"root", "My Drive", std::nullopt},
         false,
         {{"q", "'root' in parents and trashed = false"},
          {"pageSize", "1000"},
          {"supportsAllDrives", "true"},
          {"includeItemsFromAllDrives", "true"},
          {"fields", fields},
          {"corpora", "user"}}},
        {{"sd1", "Team", "sd1"},
         true,
         {{"q", "'sd1' in parents and trashed = false and mimeType = 'application/vnd.google-apps.folder'"},
          {"pageSize", "1000"},
          {"supportsAllDrives", "true"},
          {"includeItemsFromAllDrives", "true"},
          {"fields", fields},
          {"corpora", "drive"},
          {"driveId", "sd1"}}},
    };
    for (const auto& entry : cases) {
        // Forgets the requests of the previous case, so that sent[0] is this case's listing.
        server.clearRequests();
        EXPECT_TRUE(api.children(entry.location, entry.foldersOnly, never).empty());
        auto sent = listings();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(asMap(sent[0].queryItems()), entry.query) << entry.location.id;
        // Values are percent-encoded completely: no raw space, quote, comma or parenthesis.
        EXPECT_EQ(sent[0].query.find_first_of(" ',()="), sent[0].query.find('='));
        EXPECT_EQ(sent[0].query.find_first_of(" ',()"), std::string::npos) << sent[0].query;
    }
    server.clearRequests();
    drive.add(FakeDrive::file("abc-_9", "item", "root"));
    // A single item is named in the path, so the request needs no q, page size or corpus. The ID
    // uses the hyphen and underscore, which must arrive unescaped.
    EXPECT_EQ(api.file("abc-_9", never).name, "item");
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/drive/v3/files/abc-_9");
    EXPECT_EQ(asMap(sent[0].queryItems()),
              (std::map<std::string, std::string>{{"fields", itemFields}, {"supportsAllDrives", "true"}}));
}

TEST_F(DriveAPITest, InvalidIDsAreRefusedBeforeAnyRequest) {
    // A quote would end the ID inside the q expression and a slash would add a path segment, so
    // both are refused rather than escaped. An ID that is already percent-encoded, an empty one
    // and non-ASCII letters are refused as well.
    for (const std::string id : {"a b", "a/b", "a'b", "", "a%27b", "\u00e9"}) {
        EXPECT_EQ(messageOf([&] { api.file(id, never); }), "Invalid Google Drive item ID.") << id;
        EXPECT_EQ(messageOf([&] {
                      api.children(DriveLocation{id, "x", std::nullopt}, false, never);
                  }),
                  "Invalid Google Drive folder ID.")
            << id;
        // The inventory asks for the source item before listing it, hence the item wording, where
        // children speaks of a folder ID.
        EXPECT_EQ(messageOf([&] {
                      api.inventory(DriveLocation{id, "x", std::nullopt}, never);
                  }),
                  "Invalid Google Drive item ID.")
            << id;
    }
    // Covers all three calls for all the IDs above: the check comes before any network traffic,
    // the request for the source item included.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(DriveAPI::isValidID("root"));
    EXPECT_TRUE(DriveAPI::isValidID("1aZ_-9"));
}

TEST_F(DriveAPITest, ChildrenOverThreePagesComeInTheFileManagersNameOrder) {
    std::vector<std::string> expected;
    // Items are added from 2500 down to 1, so the ascending result cannot come from the order of
    // insertion. One name starts with a small letter to show that case does not move it.
    for (int n = 2500; n >= 1; --n) {
        const std::string name = (n == 2 ? "file " : "File ") + std::to_string(n);
        drive.add(FakeDrive::file("f" + std::to_string(n), name, "root"));
    }
    // Added as b before a, so sorting by ID would turn them round. A second "File 7" checks the
    // same for a name amid the numbers: it was added after f7 and must follow it.
    drive.add(FakeDrive::file("same-b", "Same", "root"));
    drive.add(FakeDrive::file("same-a", "Same", "root"));
    drive.add(FakeDrive::file("gone", "File 7", "root"));
    FakeDriveItem trashed = FakeDrive::file("trashed", "File 8", "root");
    trashed.trashed = true;
    drive.add(trashed);

    auto items = api.children(DriveLocation{"root", "My Drive", std::nullopt}, false, never);
    // The 2500 numbered files plus same-b, same-a and gone; the trashed item is missing. At 1000
    // per page this makes three listings of 1000, 1000 and 503.
    ASSERT_EQ(items.size(), 2503u);
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    // Numeric runs by value, case ignored, equal names in the service's order.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 10),
              (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5", "f6", "f7", "gone", "f8", "f9"}));
    // The extra "File 7" sits at index 7 and moves all later names up by one, so f10 is at index
    // 10 and f2500 at index 2500. The two "Same" items follow in the last places.
    EXPECT_EQ(ids[10], "f10");
    EXPECT_EQ(ids[2500], "f2500");
    EXPECT_EQ(std::vector<std::string>(ids.end() - 2, ids.end()), (std::vector<std::string>{"same-b", "same-a"}));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "trashed"), 0);

    auto sent = listings();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].parameter("pageToken"), "p1");
    EXPECT_EQ(sent[2].parameter("pageToken"), "p2");
    // A page token continues a query, so the query has to be repeated unchanged with each page.
    EXPECT_EQ(sent[2].parameter("q"), sent[0].parameter("q"));
}

TEST_F(DriveAPITest, AnIncompletePageRefusesTheWholeListing) {
    // Five items at two per page give pages 0, 1 and 2, and each is marked incomplete in turn.
    // Items from earlier, complete pages must not be returned, and a flag on the last page counts
    // too.
    for (std::size_t page : {0u, 1u, 2u}) {
        FakeGoogleServer other;
        FakeDrive& fixture = FakeDrive::of(other);
        for (int n = 0; n < 5; ++n) fixture.add(FakeDrive::file("i" + std::to_string(n), "x", "root"));
        fixture.setPageSize(2);
        fixture.markIncomplete("root", page);
        DriveAPI client{GoogleAuth(api.auth.client(), other.endpoints()), "account-1"};
        EXPECT_EQ(messageOf([&] {
                      client.children(DriveLocation{"root", "My Drive", std::nullopt}, false, never);
                  }),
                  "Google returned an incomplete folder listing. Please try again.")
            << page;
        // The listing stops at the marked page: a flag on page 1 means two requests, with no third
        // page and no retry.
        EXPECT_EQ(other.requests("GET", "/drive/v3/files").size(), page + 1);
    }
}

TEST_F(DriveAPITest, APageTokenSeenBeforeOrEmptyEndsTheListingAsIncomplete) {
    // Without overrides the fake answers p1, then p2 and so on. With {"p2", "p1"} the requests
    // carry no token, p1 and p2, and the last answer names p1 again. That token has been used
    // already, so the listing ends after three requests instead of running for ever.
    struct Case {
        std::string name;
        std::map<std::string, std::string> next;  // the token answered after each requested one
        std::size_t requests;                     // sent before the listing gave up
    };
    const std::vector<Case> cases = {
        {"the same token again and again", {{"p1", "p1"}}, 2},
        {"an empty token at once", {{"", ""}}, 1},
        {"an empty token later", {{"p1", ""}}, 2},
        {"tokens going round", {{"p2", "p1"}}, 3},
        {"the first page named again", {{"p1", "p0"}, {"p0", "p1"}}, 3},
    };
    const std::string incomplete = "Google returned an incomplete folder listing. Please try again.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGoogleServer other;
        FakeDrive& fixture = FakeDrive::of(other);
        // Seven entries at two per page would take four pages, more than the requests of any case,
        // so it is the token and not the end of the data that stops the listing. Folders are used
        // because one of the calls lists folders alone.
        for (int n = 0; n < 7; ++n) {
            fixture.add(FakeDrive::folder("d" + std::to_string(n), "Folder " + std::to_string(n), "root"));
            fixture.addSharedDrive("sd" + std::to_string(n), "Drive " + std::to_string(n));
        }
        fixture.setPageSize(2);
        fixture.overridePageTokens(c.next);
        DriveAPI client{GoogleAuth(api.auth.client(), other.endpoints()), "account-1"};
        const DriveLocation root{"root", "My Drive", std::nullopt};
        // Three calls go through paged listings, shared drives, subfolders and the inventory walk,
        // and all must detect the repetition in the same way.
        EXPECT_EQ(messageOf([&] { client.roots(never); }), incomplete);
        EXPECT_EQ(messageOf([&] { client.folders(root, never); }), incomplete);
        EXPECT_EQ(messageOf([&] { client.inventory(root, never); }), incomplete);
        EXPECT_EQ(other.requests("GET", "/drive/v3/drives").size(), c.requests);
        // Twice the count, because folders and inventory each list the root. The inventory's
        // request for the root item has another path and does not add to it.
        EXPECT_EQ(other.requests("GET", "/drive/v3/files").size(), 2 * c.requests);
    }
}

TEST_F(DriveAPITest, FoldersOfASharedDriveCarryItsID) {
    drive.addSharedDrive("sd1", "Team");
    drive.add(FakeDrive::folder("b", "beta", "sd1"));
    drive.add(FakeDrive::file("x", "file", "sd1"));
    drive.add(FakeDrive::folder("a", "Alpha", "sd1"));
    FakeDriveItem trashed = FakeDrive::folder("t", "Trash", "sd1");
    trashed.trashed = true;
    drive.add(trashed);
    // The file and the trashed folder are left out, and Alpha comes before beta although it was
    // added later. Each folder keeps the ID of its shared drive, which a later listing of that
    // folder needs for its driveId parameter.
    EXPECT_EQ(api.folders(DriveLocation{"sd1", "Team", "sd1"}, never),
              (std::vector<DriveLocation>{{"a", "Alpha", "sd1"}, {"b", "beta", "sd1"}}));
    EXPECT_EQ(api.folders(DriveLocation{"b", "beta", "sd1"}, never), std::vector<DriveLocation>{});
}

TEST_F(DriveAPITest, AnAnswerOfTheWrongShapeIsADecodingError) {
    // The queued reply takes the place of the fake drive's own answer. Without a "files" member it
    // must not be read as an empty folder, which would make a backup look complete when nothing
    // was listed.
    server.enqueue("GET", "/drive/v3/files", FakeReply::json("{\"nextPageToken\":\"x\"}"));
    EXPECT_THROW(api.children(DriveLocation{"root", "My Drive", std::nullopt}, false, never), DecodingError);
    server.enqueue("GET", "/drive/v3/files/root", FakeReply::json("{\"id\":\"root\",\"name\":\"My Drive\"}"));
    EXPECT_THROW(api.file("root", never), DecodingError);
    // A shared drive without a name is refused too, rather than shown with an empty one.
    server.enqueue("GET", "/drive/v3/drives", FakeReply::json("{\"drives\":[{\"id\":\"d\"}]}"));
    EXPECT_THROW(api.roots(never), DecodingError);
}

TEST(DriveExportedName, EscapesAndExportExtensions) {
    struct Case {
        std::string name;
        std::string mimeType;
        std::string portable;
    };
    const std::string doc = "application/vnd.google-apps.document";
    // Separators, percent signs, control and invisible characters are written as a percent sign
    // and the hexadecimal code point, so U+200B becomes "%200B". Escaping the percent sign itself
    // keeps a file named "%2F" ("%252F") apart from one named "/". At the end of a name only the
    // last dot or space is escaped, so "..." gives "..%2E", but ".." is escaped whole. This
    // happens before the extension is added, hence "Notes%2E.docx". The result may be 239 bytes
    // long: 234 plus ".docx" still fits.
    const Case cases[] = {
        {"a/b:c", "text/plain", "a%2Fb%3Ac"},
        {"100%", "text/plain", "100%25"},
        {"%2F", "text/plain", "%252F"},
        {"back\\slash", "text/plain", "back%5Cslash"},
        {"tab\there", "text/plain", "tab%09here"},
        {"line\nbreak\x7f", "text/plain", "line%0Abreak%7F"},
        {"zero\u200bwidth", "text/plain", "zero%200Bwidth"},
        {".", folderType, "%2E"},
        {"..", "text/plain", "%2E%2E"},
        {"...", "text/plain", "..%2E"},
        {"end ", "text/plain", "end%20"},
        {"dot. ", "text/plain", "dot.%20"},
        {"space ..", "text/plain", "space .%2E"},
        {"two  ", "text/plain", "two %20"},
        {"Notes", doc, "Notes.docx"},
        {"Notes.", doc, "Notes%2E.docx"},
        {"Budget", "application/vnd.google-apps.spreadsheet", "Budget.xlsx"},
        {"Talk", "application/vnd.google-apps.presentation", "Talk.pptx"},
        {"Plan", "application/vnd.google-apps.drawing", "Plan.svg"},
        {"Caf\u00e9", folderType, "Caf\u00e9"},
        {std::string(239, 'x'), "text/plain", std::string(239, 'x')},
        {std::string(234, 'x'), doc, std::string(234, 'x') + ".docx"},
    };
    for (const auto& entry : cases) {
        DriveAPI::DriveFile item;
        // The portable name depends on the name and the MIME type, so the remaining fields stay at
        // their defaults.
        item.id = "id";
        item.name = entry.name;
        item.mimeType = entry.mimeType;
        EXPECT_EQ(DriveAPI::exportedName(item), entry.portable) << entry.name;
    }
}

TEST(DriveExportedName, RefusesUnexportableTypesAndNamesThatDoNotFit) {
    const std::string unexportable =
        "\u201d is a Google type that cannot be exported by this version (for example a Form or shortcut). Choose a "
        "source folder without that item. Nothing will be marked as fully backed up.";
    struct Case {
        std::string name;
        std::string mimeType;
        std::string message;
    };
    // One byte more than the longest name that fits.
    const std::string longName(240, 'y');
    // Length is measured on the finished name. 235 letters plus ".docx" make 240, and 237 letters
    // plus "%25" make 240 as well, so both are refused although the original names are shorter.
    // The message quotes the name as it stands in Drive, without escapes, so that the user can
    // find it there.
    const Case cases[] = {
        {"Survey", "application/vnd.google-apps.form", "\u201cSurvey" + unexportable},
        {"Link", "application/vnd.google-apps.shortcut", "\u201cLink" + unexportable},
        {longName, "text/plain", "The name \u201c" + longName + "\u201d is too long for a portable backup."},
        {std::string(235, 'x'), "application/vnd.google-apps.document",
         "The name \u201c" + std::string(235, 'x') + "\u201d is too long for a portable backup."},
        {std::string(237, 'x') + "%", "text/plain",
         "The name \u201c" + std::string(237, 'x') + "%\u201d is too long for a portable backup."},
        {"", "text/plain", "A Google Drive item has an empty name. Rename it in Drive before backing up."},
    };
    for (const auto& entry : cases) {
        DriveAPI::DriveFile item;
        item.id = "id";
        item.name = entry.name;
        item.mimeType = entry.mimeType;
        EXPECT_EQ(messageOf([&] { DriveAPI::exportedName(item); }), entry.message) << entry.name.substr(0, 20);
    }
}

TEST_F(DriveAPITest, InventoryOfASharedDriveTree) {
    // The tree is built so that names collide in different ways, sort awkwardly and lack some
    // fields. The expected list further down holds the outcome for each of them.
    drive.addSharedDrive("sd1", "Team");
    drive.add(FakeDrive::folder("f1", "Docs", "sd1"));
    drive.add(FakeDrive::folder("fa", "a", "sd1"));
    FakeDriveItem ab = FakeDrive::file("fab", "a b", "sd1", "12");
    ab.version = "7";
    ab.md5Checksum = "abc123";
    drive.add(ab);
    // Exporting turns "Report" into "Report.docx", which differs from the next file,
    // "report.docx", by case alone. Collisions must therefore be looked for among exported names,
    // not among the names in Drive.
    FakeDriveItem report = typed(FakeDrive::file("d1", "Report", "sd1"), "application/vnd.google-apps.document");
    report.version = "3";
    drive.add(report);
    drive.add(FakeDrive::file("d2", "report.docx", "sd1", "5"));
    drive.add(FakeDrive::file("p1", "Photo.JPG", "sd1"));
    drive.add(FakeDrive::file("p2", "photo.jpg", "sd1"));
    drive.add(FakeDrive::file("o1", "Other.jpg", "sd1"));
    // The same visible name in composed and decomposed form. The two count as a collision, because
    // some file systems would treat them as one file.
    drive.add(FakeDrive::file("n1", "Caf\u00e9.txt", "sd1"));
    drive.add(FakeDrive::file("n2", "Cafe\u0301.txt", "sd1"));
    // Neither a version nor a usable size: the modification time steps in as the version, and the
    // text "abc", not being a number, gives size -1.
    FakeDriveItem zeta = FakeDrive::file("z1", "zeta", "sd1", "abc");
    zeta.version.reset();
    zeta.modifiedTime = "2026-01-02T03:04:05.000Z";
    drive.add(zeta);
    drive.add(FakeDrive::file("e1", "e\u0301cole", "sd1", "1"));
    FakeDriveItem gone = FakeDrive::file("g1", "gone", "sd1");
    gone.trashed = true;
    drive.add(gone);

    drive.add(typed(FakeDrive::file("t1", "Notes", "f1"), "application/vnd.google-apps.document"));
    drive.add(FakeDrive::file("t2", "a/b:c", "f1"));
    drive.add(FakeDrive::file("t3", "100%", "f1"));
    drive.add(FakeDrive::file("t4", "tab\there", "f1"));
    drive.add(typed(FakeDrive::file("t5", "Budget", "f1"), "application/vnd.google-apps.spreadsheet"));
    drive.add(FakeDrive::folder("f2", "Sub", "f1"));
    // Has the name of a file in the top folder but lies in another one. Its name stays unmarked,
    // since collisions matter among siblings only.
    drive.add(FakeDrive::file("p3", "photo.jpg", "f2"));
    drive.add(FakeDrive::folder("f3", "Deep", "f2"));
    drive.add(typed(FakeDrive::file("t6", "Plan", "f3"), "application/vnd.google-apps.drawing"));
    FakeDriveItem talk = typed(FakeDrive::file("t7", "Talk", "f3"), "application/vnd.google-apps.presentation");
    talk.canDownload = true;
    drive.add(talk);
    drive.add(FakeDrive::file("ab1", "b", "fa"));

    auto entries = api.inventory(DriveLocation{"sd1", "Team", "sd1"}, never);
    std::vector<std::string> lines;
    for (const auto& entry : entries) lines.push_back(describeEntry(entry));
    // A folder entry has the word "directory" as its version and size 0, whatever the service
    // reports.
    const std::string folder = " | directory | " + folderType + " | 0 | - | folder";
    // Each item of a colliding group gets its own tag in brackets before the extension, and the
    // tags must be the same on every run. Entries are ordered by whole path with regard to case,
    // so capitals come first and "a b" falls between "a" and "a/b", a space being lower than a
    // slash. Accented letters sort in composed form, which puts the decomposed "école" after
    // "zeta".
    const std::vector<std::string> golden = {
        "Cafe\u0301 [0480a93d2e].txt | n2 | 1 | text/plain | 0 | - | file",
        "Caf\u00e9 [676b8bb84c].txt | n1 | 1 | text/plain | 0 | - | file",
        "Docs | f1" + folder,
        "Docs/100%25 | t3 | 1 | text/plain | 0 | - | file",
        "Docs/Budget.xlsx | t5 | 1 | application/vnd.google-apps.spreadsheet | -1 | - | file",
        "Docs/Notes.docx | t1 | 1 | application/vnd.google-apps.document | -1 | - | file",
        "Docs/Sub | f2" + folder,
        "Docs/Sub/Deep | f3" + folder,
        "Docs/Sub/Deep/Plan.svg | t6 | 1 | application/vnd.google-apps.drawing | -1 | - | file",
        "Docs/Sub/Deep/Talk.pptx | t7 | 1 | application/vnd.google-apps.presentation | -1 | - | file",
        "Docs/Sub/photo.jpg | p3 | 1 | text/plain | 0 | - | file",
        "Docs/a%2Fb%3Ac | t2 | 1 | text/plain | 0 | - | file",
        "Docs/tab%09here | t4 | 1 | text/plain | 0 | - | file",
        "Other.jpg | o1 | 1 | text/plain | 0 | - | file",
        "Photo [f64551fcd6].JPG | p1 | 1 | text/plain | 0 | - | file",
        "Report [8b53639f15].docx | d1 | 3 | application/vnd.google-apps.document | -1 | - | file",
        "a | fa" + folder,
        "a b | fab | 7 | text/plain | 12 | abc123 | file",
        "a/b | ab1 | 1 | text/plain | 0 | - | file",
        "photo [3946ca64ff].jpg | p2 | 1 | text/plain | 0 | - | file",
        "report [e788103ee1].docx | d2 | 1 | text/plain | 5 | - | file",
        "zeta | z1 | 2026-01-02T03:04:05.000Z | text/plain | -1 | - | file",
        "e\u0301cole | e1 | 1 | text/plain | 1 | - | file",
    };
    EXPECT_EQ(lines, golden);

    // One item request and one listing per folder, each after its parent's (siblings are listed
    // at the same time, so they may come in either order), all within the shared drive.
    EXPECT_EQ(server.requests("GET", "/drive/v3/files/sd1").size(), 1u);
    std::vector<std::string> listed;
    for (const auto& request : listings()) {
        // Four characters of q are enough to tell the folders apart: 'f1' with both quotes, or
        // 'sd1 without the closing one.
        listed.push_back(request.parameter("q")->substr(0, 4));
        // Subfolders need the shared drive's ID as much as its top folder does.
        EXPECT_EQ(request.parameter("driveId"), "sd1");
    }
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    // Sorted first because f1 and fa may be listed in either order. Five entries with no repeats
    // show that each folder was listed once.
    EXPECT_EQ(sorted, (std::vector<std::string>{"'f1'", "'f2'", "'f3'", "'fa'", "'sd1"}));
    auto at = [&](const std::string& folder) {
        return std::find(listed.begin(), listed.end(), folder) - listed.begin();
    };
    // A folder's ID is known only from its parent's listing, so the order sd1, f1, f2, f3 is
    // forced. No such claim is made about fa.
    EXPECT_EQ(at("'sd1"), 0);
    EXPECT_LT(at("'f1'"), at("'f2'"));
    EXPECT_LT(at("'f2'"), at("'f3'"));
    // A second walk gives equal entries, tags included, so parallel answers have no influence on
    // the result.
    EXPECT_EQ(api.inventory(DriveLocation{"sd1", "Team", "sd1"}, never), entries);
}

TEST_F(DriveAPITest, InventoryOfAnEmptyFolderIsEmpty) {
    // The source folder itself gets no entry; paths begin with its children.
    EXPECT_TRUE(api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, never).empty());
}

TEST_F(DriveAPITest, InventoryRefusals) {
    const std::string unexportable =
        "\u201d is a Google type that cannot be exported by this version (for example a Form or shortcut). Choose a "
        "source folder without that item. Nothing will be marked as fully backed up.";
    // Two cases use this item: it may not be downloaded and has no version either. The cases refer
    // to it instead of copying it, so it has to be complete before the table is used.
    FakeDriveItem lockedWithoutVersion = FakeDrive::file("x", "a locked", "src");
    lockedWithoutVersion.canDownload = false;
    lockedWithoutVersion.version.reset();
    struct Case {
        const char* what;
        std::function<void(FakeDrive&)> build;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"form",
         [](FakeDrive& d) {
             d.add(FakeDrive::folder("s", "Sub", "src"));
             d.add(typed(FakeDrive::file("x", "Survey", "s"), "application/vnd.google-apps.form"));
         },
         "\u201cSurvey" + unexportable},
        {"shortcut",
         [](FakeDrive& d) {
             d.add(typed(FakeDrive::file("x", "Link", "src"), "application/vnd.google-apps.shortcut"));
         },
         "\u201cLink" + unexportable},
        {"no download right",
         [](FakeDrive& d) {
             // The colon shows that this message gives the exported path, "Sub%3A1/locked.pdf",
             // while the messages about a name quote it as it is in Drive.
             d.add(FakeDrive::folder("s", "Sub:1", "src"));
             FakeDriveItem locked = FakeDrive::file("x", "locked.pdf", "s");
             locked.canDownload = false;
             d.add(locked);
         },
         "Google does not permit downloading \u201cSub%3A1/locked.pdf\u201d. Ask its owner to allow downloads."},
        {"no version",
         [](FakeDrive& d) {
             FakeDriveItem bare = FakeDrive::file("x", "bare", "src");
             bare.version.reset();
             d.add(bare);
         },
         "Google did not provide a version for \u201cbare\u201d."},
        // The first problem wins: every name of a folder is checked before its items, the
        // download right before the version.
        {"locked file without a version, then a form",
         [&](FakeDrive& d) {
             // "a locked" comes before "z form" by name, yet the form is reported, because the
             // names of all the folder's items are worked out before any item's rights are looked
             // at.
             d.add(lockedWithoutVersion);
             d.add(typed(FakeDrive::file("y", "z form", "src"), "application/vnd.google-apps.form"));
         },
         "\u201cz form" + unexportable},
        {"locked file without a version", [&](FakeDrive& d) { d.add(lockedWithoutVersion); },
         "Google does not permit downloading \u201ca locked\u201d. Ask its owner to allow downloads."},
        {"two parents",
         [](FakeDrive& d) {
             d.add(FakeDrive::folder("a", "A", "src"));
             d.add(FakeDrive::folder("b", "B", "src"));
             // This is no true cycle, as C merely has two parents. The walk refuses any folder it
             // meets a second time, so both situations give the same message.
             FakeDriveItem shared = FakeDrive::folder("c", "C", "a");
             shared.parents.push_back("b");
             d.add(shared);
         },
         "A folder cycle was found in Google Drive."},
        {"240 bytes", [](FakeDrive& d) { d.add(FakeDrive::file("x", std::string(240, 'n'), "src")); },
         "The name \u201c" + std::string(240, 'n') + "\u201d is too long for a portable backup."},
        {"source trashed",
         [](FakeDrive& d) {
             // The source's own state comes from the item request that precedes the walk. A
             // trashed folder and, in the next case, a plain file are refused there.
             FakeDriveItem source = FakeDrive::folder("src2", "Old", "root");
             source.trashed = true;
             d.add(source);
         },
         "The source folder is unavailable or in the Google Drive trash."},
        {"source is a file", [](FakeDrive& d) { d.add(FakeDrive::file("src3", "file", "root")); },
         "The source folder is unavailable or in the Google Drive trash."},
        {"two items, one path",
         [](FakeDrive& d) {
             // "x" and "X" collide and receive tags. The third item already bears the name that
             // tagging gives to one of them, so a clash remains afterwards, and the walk must
             // refuse it instead of letting two items share a path.
             d.add(FakeDrive::folder("s", "x", "src"));
             d.add(FakeDrive::file("t", "X", "src"));
             d.add(FakeDrive::file("u", "x [043a718774]", "src"));
         },
         "Two Google Drive items map to \u201cx [043a718774]\u201d. Rename one in Drive before backing up."},
    };
    for (const auto& entry : cases) {
        FakeGoogleServer other;
        FakeDrive& fixture = FakeDrive::of(other);
        fixture.add(FakeDrive::folder("src", "Source", "root"));
        entry.build(fixture);
        DriveAPI client{GoogleAuth(api.auth.client(), other.endpoints()), "account-1"};
        // The source is chosen by the text of the case label. Renaming one of these two cases
        // without changing this expression would make it walk "src" instead.
        std::string source = std::string(entry.what).starts_with("source trashed") ? "src2"
                             : std::string(entry.what) == "source is a file"       ? "src3"
                                                                                   : "src";
        std::string message = messageOf([&] { client.inventory(DriveLocation{source, "S", std::nullopt}, never); });
        EXPECT_EQ(message, entry.message) << entry.what;
    }
    // 239 bytes fit, and siblings differing in case are told apart rather than refused.
    drive.add(FakeDrive::file("x", std::string(239, 'n'), "root"));
    EXPECT_EQ(api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, never).size(), 1u);
}

TEST_F(DriveAPITest, CancellingAfterTheFirstListingSendsNoMoreRequests) {
    drive.add(FakeDrive::folder("a", "A", "root"));
    drive.add(FakeDrive::folder("b", "B", "root"));
    // Once between folders, once between two pages of one folder's listing.
    for (std::size_t pageSize : {1000u, 1u}) {
        // With 1000 per page the root fits one listing and the next request would be for folder A.
        // With one per page it would be the root's second page. Cancellation has to be noticed at
        // both points.
        drive.setPageSize(pageSize);
        server.clearRequests();
        CancellationSource source;
        // The reply is prepared first and the walk cancelled before it is sent, so the client
        // receives a good answer and must still stop. The handler refers to this turn's source, so
        // it is set anew on each turn.
        server.route("GET", "/drive/v3/files", [&](const FakeRequest& request) {
            FakeReply reply = drive.handle(request);
            source.cancel();
            return reply;
        });
        EXPECT_THROW(api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, source.token()), CancellationError);
        EXPECT_EQ(listings().size(), 1u) << pageSize;
        // The request for the root item and the first listing, nothing more.
        EXPECT_EQ(server.requestCount(), 2u) << pageSize;
    }
}

namespace {

// The folder a listing request asks for.
std::string listedFolder(const FakeRequest& request) {
    // Takes the text between the first two quotes. For "'d3' in parents" the closing quote is at
    // index 3, so two characters from index 1 give "d3". The request must have a q that starts
    // with a quoted ID.
    const std::string query = request.parameter("q").value_or("");
    return query.substr(1, query.find('\'', 1) - 1);
}

}  // namespace

TEST_F(DriveAPITest, FoldersAreListedFourAtATimeWithTheResultOfOneAtATime) {
    std::vector<std::string> expected;
    for (int f = 0; f < 12; ++f) {
        const std::string id = "d" + std::to_string(f), name = "Folder " + std::to_string(f);
        drive.add(FakeDrive::folder(id, name, "root"));
        expected.push_back(name);
        for (const char* file : {"a.txt", "b.txt", "c.txt"}) {
            drive.add(FakeDrive::file(id + file, file, id));
            expected.push_back(name + "/" + file);
        }
    }
    // Sorted as plain text, so "Folder 1" and its files come before "Folder 10", the slash being
    // lower than a digit. Number order, as used for children, does not apply to an inventory.
    std::sort(expected.begin(), expected.end());
    // Three files per folder then need two pages each, so the walk has to follow page tokens in
    // several folders at once.
    drive.setPageSize(2);
    // Each answer is held back a little so that parallel requests overlap. Without the delay they
    // could finish one by one, and the peak checked below might not be reached.
    server.setAnswerDelay(std::chrono::milliseconds(30));
    const auto entries = api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, never);
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    EXPECT_EQ(paths, expected);
    // An exact number: a higher one would break the limit, a lower one would mean that the
    // listings do not run side by side as intended.
    EXPECT_EQ(server.mostAnsweredAtOnce(), 4u);
    // Each folder's two pages were asked for one after the other, the second with the first's token.
    for (int f = 0; f < 12; ++f) {
        std::vector<FakeRequest> pages;
        for (const auto& request : listings())
            if (listedFolder(request) == "d" + std::to_string(f)) pages.push_back(request);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_FALSE(pages[0].parameter("pageToken"));
        EXPECT_TRUE(pages[1].parameter("pageToken"));
    }
}

TEST_F(DriveAPITest, TheFirstProblemInWalkOrderWinsWhicheverListingAnswersFirst) {
    const std::string unexportable =
        "\u201cSurvey\u201d is a Google type that cannot be exported by this version (for "
        "example a Form or shortcut). Choose a source folder without that item. Nothing "
        "will be marked as fully backed up.";
    const std::string denied =
        "Access was denied. Check account permissions and that the required Google API is enabled.";
    // Each case sets two problems in different folders and delays the one that must win or the
    // folder holding it. In the first, B's refusal arrives while A is still waiting, yet A's form
    // is reported. In the second, A's late refusal beats the form in B. In the third, A1 is
    // refused before B has answered, but B comes first in the walk.
    struct Case {
        const char* what;
        std::string slow, refused, formIn;  // folder ids
        std::string message;
    };
    // The walk meets root, A, B, then A's subfolder A1.
    const std::vector<Case> cases = {
        {"A's problem, answered last", "a", "b", "a", unexportable},
        {"A's refused listing, answered last", "a", "a", "b", denied},
        {"B before A1 below A", "b", "a1", "b", unexportable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGoogleServer caseServer;
        FakeDrive& tree = FakeDrive::of(caseServer);
        tree.add(FakeDrive::folder("a", "A", "root"));
        tree.add(FakeDrive::folder("b", "B", "root"));
        tree.add(FakeDrive::folder("a1", "A1", "a"));
        tree.add(typed(FakeDrive::file("form", "Survey", c.formIn), "application/vnd.google-apps.form"));
        // The delay applies to the slow folder whether it is refused or answered normally, and 300
        // milliseconds leave ample time for the other problem to arrive first.
        caseServer.route("GET", "/drive/v3/files", [&](const FakeRequest& request) {
            const std::string folder = listedFolder(request);
            FakeReply reply = folder == c.refused ? FakeReply::withStatus(403) : tree.handle(request);
            if (folder == c.slow) reply.delayedBy(std::chrono::milliseconds(300));
            return reply;
        });
        const DriveAPI caseAPI{GoogleAuth(api.auth.client(), caseServer.endpoints()), "account-1"};
        EXPECT_EQ(messageOf([&] {
                      caseAPI.inventory(DriveLocation{"root", "My Drive", std::nullopt}, never);
                  }),
                  c.message);
        // A refused listing is not asked for again.
        std::size_t refusedRequests = 0;
        for (const auto& request : caseServer.requests("GET", "/drive/v3/files"))
            refusedRequests += listedFolder(request) == c.refused;
        // At most one, and not exactly one, because the walk may end before it asks for that
        // folder at all.
        EXPECT_LE(refusedRequests, 1u);
    }
}

TEST_F(DriveAPITest, CancellingStopsTheListingsInFlightAndStartsNoOther) {
    for (int f = 0; f < 20; ++f) drive.add(FakeDrive::folder("d" + std::to_string(f), "F" + std::to_string(f), "root"));
    // The root is answered at once so that its subfolders become known. Their listings then hang
    // for 30 seconds, long enough for the cancellation to find them in flight.
    server.route("GET", "/drive/v3/files", [&](const FakeRequest& request) {
        FakeReply reply = drive.handle(request);
        if (listedFolder(request) != "root") reply.delayedBy(std::chrono::seconds(30));
        return reply;
    });
    CancellationSource source;
    // The cancellation has to come from another thread, as the walk blocks this one. Six requests
    // are the root item, the root's listing and four subfolders; the limit of four keeps the count
    // there.
    std::thread canceller([&] {
        // Once four folder listings are waiting for their answers.
        while (server.requestCount() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        source.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, source.token()), CancellationError);
    // Joined before anything else is checked: the thread refers to local variables, and destroying
    // a thread that is still joinable would end the program.
    canceller.join();
    // Well under the 30 seconds of delay, so the waiting requests must have been broken off and
    // not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The file itself, the root's listing and the four listings in flight; nothing after.
    EXPECT_EQ(server.requestCount(), 6u);
}

TEST_F(DriveAPITest, AFolderReachedTwiceEndsTheWalkWithoutASecondListing) {
    drive.add(FakeDrive::folder("a", "A", "root"));
    // X lies in the root and also in A. It is found in the root's listing and met again when A is
    // listed.
    FakeDriveItem twice = FakeDrive::folder("x", "X", "root");
    twice.parents.push_back("a");
    drive.add(twice);
    EXPECT_EQ(messageOf([&] {
                  api.inventory(DriveLocation{"root", "My Drive", std::nullopt}, never);
              }),
              "A folder cycle was found in Google Drive.");
    std::size_t listedX = 0;
    for (const auto& request : listings()) listedX += listedFolder(request) == "x";
    // One listing for X, from its first discovery. The second meeting is recognised by its ID and
    // ends the walk before X is asked for again.
    EXPECT_EQ(listedX, 1u);
}
