#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tillora::testing {

// A local stand-in for Google's OAuth endpoints, the Sheets API and the Drive file list: real
// HTTP on 127.0.0.1 and a free port, all state in memory. Tests drive it through its methods, or
// over HTTP through its control routes (/_control/...) when it runs as its own program.
class FakeGoogle {
  public:
    // What the consent page does before it sends the browser back.
    enum class Consent {
        Allow,
        Deny,        // the user refuses: error=access_denied
        StrayFirst,  // a stray request (a page icon) reaches the loopback port first
        IdleFirst,   // an idle connection is opened to the loopback port first, and left open
    };
    // How the token endpoint answers a good request.
    enum class TokenMode {
        Normal,
        NoRefreshToken,
        NoEmail,          // the id_token carries no e-mail
        ShortExpiry,      // expires_in 30
        NoExpiry,         // no expires_in
        NewRefreshToken,  // a refresh answer carries a new refresh_token
        NotJson,
        DuplicateKeys,  // access_token given twice
        Html500,
    };
    // A fault for the next request(s) of one endpoint.
    struct Fault {
        enum class Kind {
            Status,         // answers `status` with `body` (Google's error shape when empty)
            Close,          // closes the connection without an answer; nothing is applied
            Delay,          // waits `delay_ms`, then answers as usual
            ApplyThenDrop,  // applies the request, then closes the connection
            Missing,        // answers as usual without the member at the JSON pointer `remove`
        };
        Kind kind = Kind::Status;
        int status = 500;
        std::string body;
        int delay_ms = 0;
        std::string remove;
        int times = 1;  // how many requests it hits; -1 for all

        static Fault answer(int code, std::string body = {}) {
            return {Kind::Status, code, std::move(body), 0, {}, 1};
        }
        static Fault close() { return {Kind::Close, 0, {}, 0, {}, 1}; }
        static Fault delay(int ms) { return {Kind::Delay, 0, {}, ms, {}, 1}; }
        static Fault apply_then_drop() { return {Kind::ApplyThenDrop, 0, {}, 0, {}, 1}; }
        static Fault missing(std::string pointer) {
            return {Kind::Missing, 0, {}, 0, std::move(pointer), 1};
        }
    };
    struct LoggedRequest {
        std::string endpoint;  // "auth", "token", "revoke", "sheets.create", "sheets.get",
                               // "sheets.batchUpdate", "values.batchUpdate", "values.append",
                               // "values.get", "values.batchGet", "values.clear", "drive.list",
                               // "drive.patch"
        std::string method;
        std::string target;  // path and query as sent
        std::string body;
        std::string authorization;
    };
    using Rows = std::vector<std::vector<nlohmann::json>>;
    // A tab's values and its grid: Google counts a workbook's cells over its tabs' grids, empty
    // cells included, and a new tab gets 1000 rows of 26 columns unless it is given a size.
    struct Tab {
        std::string title;
        Rows rows;
        int64_t row_count = kDefaultRows;
        int64_t column_count = kDefaultColumns;
        int64_t sheet_id = 0;
    };
    struct DriveFile {
        std::string id;
        std::string name;
        std::string mime_type = "application/vnd.google-apps.spreadsheet";
        nlohmann::json app_properties = nlohmann::json::object();
        int64_t modified_ms = 0;
        bool trashed = false;
    };

    FakeGoogle();
    ~FakeGoogle();
    FakeGoogle(const FakeGoogle&) = delete;
    FakeGoogle& operator=(const FakeGoogle&) = delete;

    std::string base_url() const;
    static constexpr const char* kClientId = "fake-client.apps.googleusercontent.com";
    static constexpr const char* kClientSecret = "fake-secret";
    static constexpr const char* kEmail = "owner@example.com";
    // Google's documented limits, which the fake enforces with Google's own answers.
    static constexpr int64_t kDefaultRows = 1000;
    static constexpr int64_t kDefaultColumns = 26;
    static constexpr int64_t kCellCharacters = 50'000;
    static constexpr int64_t kWorkbookCells = 10'000'000;
    static constexpr size_t kRequestBytes = 10 * 1024 * 1024;
    // The variables that point the program at this fake, its OAuth client included.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Sets them in this process.
    void export_environment() const;

    void set_consent(Consent consent);
    void set_token_mode(TokenMode mode);
    void fail(const std::string& endpoint, Fault fault);
    // Moves the fake's clock on: access tokens expire by it, and the quotas refill by it.
    void advance_clock(std::chrono::milliseconds by);
    // Stops the fake's clock but for advance_clock, for tests that run in virtual time.
    void freeze_clock();
    // The Sheets API's per-minute quotas of one user (every token here is the one user's, so all
    // devices share them): 60 read and 60 write requests, as Google has them, unless a test that
    // needs many requests fast raises them. A request beyond them is answered 429.
    void set_quota(int reads_per_minute, int writes_per_minute);
    // How many requests the quotas have refused.
    int64_t quota_refusals() const;

    // A refresh token the token endpoint accepts, as if a sign-in had happened.
    std::string issue_refresh_token();
    // A valid access token of `lifetime` by the fake's clock.
    std::string issue_access_token(std::chrono::seconds lifetime = std::chrono::seconds(3600));
    bool revoked(const std::string& refresh_token) const;

    std::vector<LoggedRequest> log() const;
    // The requests of one endpoint, in order.
    std::vector<LoggedRequest> log(const std::string& endpoint) const;
    void clear_log();

    // Spreadsheets: made with tabs (and no rows), read, edited and deleted whole. A grid set here
    // grows to fit its rows.
    std::string create_spreadsheet(const std::string& title, const std::vector<std::string>& tabs);
    std::vector<Tab> tabs(const std::string& spreadsheet_id) const;
    Rows grid(const std::string& spreadsheet_id, const std::string& tab) const;
    void set_grid(const std::string& spreadsheet_id, const std::string& tab, Rows rows);
    void delete_spreadsheet(const std::string& spreadsheet_id);
    // The cells of a spreadsheet's grids, as Google counts them against its limit.
    int64_t cells(const std::string& spreadsheet_id) const;

    std::vector<DriveFile> files() const;
    void put_file(DriveFile file);
    void delete_file(const std::string& id);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tillora::testing
