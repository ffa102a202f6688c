/*
 * Works out the OAuth client and Google's addresses, looking at the environment first and at
 * built-in values after. Nothing is kept between calls, so a changed variable counts from the next
 * call on. A variable set to an empty text still counts as set and hides the built-in value.
 */
#include "endpoints.h"

#include <cstdlib>

#include "../text.h"
#include "config.h"

namespace tillora::google {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// A base address without a trailing slash, so that paths join with exactly one.
std::string base(const char* name, const char* fallback) {
    // Slashes go one at a time from the end, so a value ending in two loses both.
    auto value = env(name).value_or(fallback);
    while (value.ends_with('/')) value.pop_back();
    return value;
}

}  // namespace

std::optional<OAuthClient> client_config() {
    auto id = env("GOOGLE_CLIENT_ID").value_or(config::kGoogleClientId);
    // A GOOGLE_CLIENT_ID set to blanks hides the built-in id too, which turns Google sync off; an
    // empty secret does not.
    if (trim(id).empty()) return std::nullopt;
    auto secret = env("GOOGLE_CLIENT_SECRET").value_or(config::kGoogleClientSecret);
    return OAuthClient{std::move(id), std::move(secret)};
}

std::string auth_url() {
    return env("TILLORA_GOOGLE_AUTH_URL").value_or("https://accounts.google.com/o/oauth2/v2/auth");
}

std::string token_url() {
    return env("TILLORA_GOOGLE_TOKEN_URL").value_or("https://oauth2.googleapis.com/token");
}

std::string revoke_url() {
    return env("TILLORA_GOOGLE_REVOKE_URL").value_or("https://oauth2.googleapis.com/revoke");
}

std::string sheets_base_url() {
    return base("TILLORA_SHEETS_URL", "https://sheets.googleapis.com") + "/v4/spreadsheets";
}

std::string drive_files_url() {
    return base("TILLORA_DRIVE_URL", "https://www.googleapis.com") + "/drive/v3/files";
}

std::string sheets_web_url(const std::string& spreadsheet_id) {
    return base("TILLORA_SHEETS_WEB_URL", "https://docs.google.com") + "/spreadsheets/d/" +
           spreadsheet_id;
}

}  // namespace tillora::google
