#pragma once

#include <optional>
#include <string>

namespace tillora::google {

// The installed-application OAuth client.
struct OAuthClient {
    std::string client_id;
    std::string client_secret;
};

// GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET, else the built-in values; none when the chosen id is
// blank (Google sync is not configured). Read on every call.
std::optional<OAuthClient> client_config();

// Google's endpoints, each overridable from the environment so that a local fake can stand in.
std::string auth_url();         // TILLORA_GOOGLE_AUTH_URL, a full URL
std::string token_url();        // TILLORA_GOOGLE_TOKEN_URL, a full URL
std::string revoke_url();       // TILLORA_GOOGLE_REVOKE_URL, a full URL
std::string sheets_base_url();  // TILLORA_SHEETS_URL + "/v4/spreadsheets"
std::string drive_files_url();  // TILLORA_DRIVE_URL + "/drive/v3/files"
std::string sheets_web_url(const std::string& spreadsheet_id);  // TILLORA_SHEETS_WEB_URL + ...

}  // namespace tillora::google
