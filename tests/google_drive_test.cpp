/*
 * Checks how the Drive client finds and tags store files, in process against the fake. It fills
 * the fake with files that do and do not qualify, compares the listing with them, then checks the
 * requests in the fake's log, and last injects faults to see how bad answers surface.
 */
#include <gtest/gtest.h>

#include "fake/fake_google.h"
#include "google/drive.h"
#include "google/url.h"
#include "google_env.h"

namespace tillora {
namespace {

using nlohmann::json;
using testing::FakeGoogle;

TEST(GoogleDrive, ListsTaggedStoresNewestFirstAndTagsFiles) {
    FakeGoogle fake;
    testing::GoogleEnvironment env(fake);
    const google::ApiClient api{HttpClient(HttpOptions{}), fake.issue_access_token(), nullptr};
    EXPECT_TRUE(google::drive::list_store_files(api).value().empty());

    const json tag = {{"tillora", "1"}};
    // Modified times run from 1000 to 1021 ms, so f21 is the newest of these at 1.021 s. With the
    // spreadsheet below, 23 files qualify, more than the page size of 20.
    for (int i = 0; i < 22; ++i) {
        fake.put_file({"f" + std::to_string(i), "Store " + std::to_string(i),
                       "application/vnd.google-apps.spreadsheet", tag, 1000 + i, false});
    }
    // This file and the next are newer than f21, so either would push it from second place if the
    // filter let it through.
    fake.put_file({"trashed", "Old", "application/vnd.google-apps.spreadsheet", tag, 5000, true});
    fake.put_file(
        {"plain", "Other", "application/vnd.google-apps.spreadsheet", json::object(), 6000, false});
    const auto id = fake.create_spreadsheet("Tillora — Corner", {"_meta"});
    ASSERT_TRUE(google::drive::tag_store_file(api, id, "store-1"));
    for (const auto& file : fake.files()) {
        if (file.id == id) {
            EXPECT_EQ(file.app_properties,
                      json({{"tillora", "1"}, {"tillora_store_id", "store-1"}}));
        }
    }

    const auto files = google::drive::list_store_files(api).value();
    ASSERT_EQ(files.size(), 20U);
    EXPECT_EQ(files[0].id, id);
    EXPECT_EQ(files[0].name, "Tillora — Corner");
    EXPECT_EQ(files[1].id, "f21");
    EXPECT_EQ(files[1].modified_time, "1970-01-01T00:00:01.021Z");

    const auto list = fake.log("drive.list").back().target;
    // The encoded text is compared whole, so the order of the parameters counts as well.
    EXPECT_EQ(
        list.substr(list.find('?') + 1),
        google::form_encode({{"q",
                              "appProperties has { key='tillora' and value='1' } and trashed "
                              "= false and mimeType = 'application/vnd.google-apps.spreadsheet'"},
                             {"fields", "files(id,name,modifiedTime)"},
                             {"orderBy", "modifiedTime desc"},
                             {"spaces", "drive"},
                             {"pageSize", "20"}}));
    const auto patch = fake.log("drive.patch").at(0);
    EXPECT_EQ(patch.method + " " + patch.target, "PATCH /drive/v3/files/" + id);

    // A 200 answer whose file has no name or modifiedTime must come back as an error, not as a
    // half-filled entry. The fault hits one request.
    fake.fail("drive.list", FakeGoogle::Fault::answer(200, R"({"files":[{"id":"a"}]})"));
    EXPECT_EQ(google::drive::list_store_files(api).error().kind(), AppError::Kind::Http);
    fake.fail("drive.patch", FakeGoogle::Fault::answer(404));
    EXPECT_EQ(google::drive::tag_store_file(api, id, "s").error().display(),
              "Google API error (404): Injected failure");
}

}  // namespace
}  // namespace tillora
