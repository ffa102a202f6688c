/*
 * Finds and marks the app's spreadsheets in Google Drive through properties kept on the file.
 * list_store_files filters on the same entry, tillora = 1, that tag_store_file writes, so the two
 * must change together. Both check the status before anything else, and one file that does not
 * decode fails the whole list.
 */
#include "drive.h"

#include "endpoints.h"
#include "url.h"

namespace tillora::google::drive {
namespace {

// An optional text member: absent or null is none; another type fails.
Result<std::optional<std::string>> optional_text(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(undecodable(std::string(key) + " is not a text"));
    return it->get<std::string>();
}

// Builds on optional_text, so a null member counts as missing just like an absent one; an empty
// text is accepted.
Result<std::string> required_text(const nlohmann::json& record, const char* key) {
    auto value = TRY(optional_text(record, key));
    if (!value) return std::unexpected(undecodable(std::string("a file without ") + key));
    return std::move(*value);
}

}  // namespace

Result<std::vector<DriveFile>> list_store_files(const ApiClient& api) {
    // The search expression holds spaces, quotes and equals signs, so it goes through form_encode
    // and not straight into the URL.
    const auto query = form_encode(
        {{"q",
          "appProperties has { key='tillora' and value='1' } and trashed = false and mimeType = "
          "'application/vnd.google-apps.spreadsheet'"},
         {"fields", "files(id,name,modifiedTime)"},
         {"orderBy", "modifiedTime desc"},
         {"spaces", "drive"},
         {"pageSize", "20"}});
    const auto response =
        TRY(api.send(HttpRequest{"GET", drive_files_url() + "?" + query, {}, {}}));
    TRY(api_error_message(response));
    const auto body = parse_record(response.body);
    if (!body || !body->is_object()) return std::unexpected(undecodable("not a file list"));
    std::vector<DriveFile> files;
    const auto list = body->find("files");
    // No files member, or null, means an empty list and not an error.
    if (list == body->end() || list->is_null()) return files;
    if (!list->is_array()) return std::unexpected(undecodable("files is not a list"));
    for (const auto& file : *list) {
        if (!file.is_object()) return std::unexpected(undecodable("a file is not a record"));
        files.push_back({TRY(required_text(file, "id")), TRY(required_text(file, "name")),
                         TRY(optional_text(file, "modifiedTime"))});
    }
    return files;
}

Result<void> tag_store_file(const ApiClient& api, const std::string& file_id,
                            const std::string& store_id) {
    // A PATCH leaves the file's other metadata as it is, so just the two tags are sent. The 1 is a
    // text because the list query compares it with a text.
    const nlohmann::json body = {
        {"appProperties", {{"tillora", "1"}, {"tillora_store_id", store_id}}}};
    const auto response = TRY(api.send(HttpRequest{"PATCH",
                                                   drive_files_url() + "/" + file_id,
                                                   {{"Content-Type", "application/json"}},
                                                   body.dump()}));
    return api_error_message(response);
}

}  // namespace tillora::google::drive
