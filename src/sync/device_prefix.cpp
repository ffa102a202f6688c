/*
 * Gives each device of a store a numbering prefix of its own, with the shared _devices tab as the
 * meeting point. A claim chooses a prefix from the rows at hand, writes it to the tab and checks
 * it against a fresh read, where the higher row wins a clash. A separate check only reads the tab
 * and refuses a prefix listed for another device. Sheet row numbers come from positions, so the
 * rows given to a claim must start at the tab's first row.
 */
#include "device_prefix.h"

#include <set>

#include "../db/base/ids.h"
#include "../db/prefix.h"
#include "../google/oauth.h"
#include "../text.h"
#include "format.h"
#include "link.h"

namespace tillora::sync {
namespace {

using google::sheets::Rows;

// Tries before giving up: each new choice avoids every prefix seen, so only devices joining at
// the very same moment make another round.
constexpr int kRounds = 26;

bool is_device(const google::sheets::Row& row, const std::string& device_id) {
    return !row.empty() && cell_text(row[0]) == device_id;
}

// The sheet row of this device's first row, if listed.
std::optional<int64_t> own_row(const Rows& rows, const std::string& device_id) {
    // Index 0 is the header and sheet rows count from 1, so a match at index 3 is sheet row 4.
    for (size_t i = 1; i < rows.size(); ++i) {
        if (is_device(rows[i], device_id)) return static_cast<int64_t>(i) + 1;
    }
    return std::nullopt;
}

// Whether a device listed above sheet row `row` holds the prefix.
bool held_above(const Rows& rows, int64_t row, const std::string& device_id,
                const std::string& prefix) {
    // Index i is sheet row i + 1, so for row 4 only sheet rows 2 and 3 are looked at.
    for (size_t i = 1; i + 1 < static_cast<size_t>(row) && i < rows.size(); ++i) {
        if (rows[i].size() < 2 || is_device(rows[i], device_id)) continue;
        if (sheet_prefix(rows[i][1]) == prefix) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> sheet_prefix(const nlohmann::json& cell) {
    auto text = cell_text(cell);
    if (!text) return std::nullopt;
    const auto normal = normalize_sale_prefix(*text);
    // A cell that normalizing would change neither reserves a prefix nor is kept as this device's
    // own.
    if (!normal || *normal != *text) return std::nullopt;
    return text;
}

PrefixChoice choose_device_prefix(const Rows& rows, const std::string& device_id,
                                  const std::string& current) {
    if (rows.size() < 2) return {current, false};
    std::set<std::string> taken;
    for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row.size() < 2) continue;
        const auto id = cell_text(row[0]);
        const auto prefix = sheet_prefix(row[1]);
        if (!id || !prefix) continue;
        // Returns even if a row above holds the same prefix; claim_device_prefix settles that
        // clash.
        if (*id == device_id) return {*prefix, true};
        taken.insert(*prefix);
    }
    if (!taken.contains(current)) return {current, false};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!taken.contains(std::string(1, letter))) return {std::string(1, letter), false};
    }
    // Ends because the taken set is finite: with A to Z, D1 and D2 taken, the answer is D3.
    for (int64_t n = 1;; ++n) {
        auto prefix = "D" + std::to_string(n);
        if (!taken.contains(prefix)) return {std::move(prefix), false};
    }
}

Result<ClaimedPrefix> claim_device_prefix(const google::sheets::SheetsClient& client,
                                          const db::Device& device, int64_t cursor, Rows rows) {
    auto prefix = choose_device_prefix(rows, device.device_id, device.device_prefix).prefix;
    for (int round = 0; round < kRounds; ++round) {
        const google::sheets::Row cells = {device.device_id, prefix, device.name, now_ms(), cursor};
        if (const auto row = own_row(rows, device.device_id)) {
            const auto n = std::to_string(*row);
            TRY(google::sheets::batch_update_values(client,
                                                    {{"_devices!A" + n + ":E" + n, {cells}}}));
        } else {
            TRY(google::sheets::append_values(client, "_devices!A:E", {cells}));
        }
        // The read must follow the write: of two devices claiming at once, the one that writes
        // last then sees the other's row.
        rows = TRY(google::sheets::get_values(client, "_devices!A:E"));
        const auto row = own_row(rows, device.device_id);
        if (!row) {
            return std::unexpected(
                AppError::msg("Unexpected response while reading the spreadsheet"));
        }
        // Only one side of a clash gives way: with B in sheet rows 2 and 5, row 2 keeps it and row
        // 5 chooses again.
        if (!held_above(rows, *row, device.device_id, prefix)) return ClaimedPrefix{prefix, *row};
        // Another device listed above keeps it; the choice is made again without this device's
        // own row, where the prefix now counts as taken.
        Rows others;
        for (const auto& each : rows) {
            if (!is_device(each, device.device_id)) others.push_back(each);
        }
        prefix = choose_device_prefix(others, device.device_id, prefix).prefix;
    }
    return std::unexpected(
        AppError::msg("Could not settle a numbering prefix with the store's other devices"));
}

Result<void> check_store_prefix(Engine& engine, const std::string& prefix) {
    if (!engine.google.signed_in) return {};
    // A failed read counts as not linked.
    const auto linked = linked_spreadsheet_id(engine);
    if (!linked || !*linked) return {};
    const auto spreadsheet_id = TRY(linked_spreadsheet_id(engine));
    if (!spreadsheet_id) return {};
    const google::sheets::SheetsClient client{
        {engine.http, TRY(google::access_token(engine.google, engine.http)), &engine.google.token,
         &engine.google.requests},
        *spreadsheet_id};
    const auto rows = TRY(google::sheets::get_values(client, "_devices!A2:B"));
    std::string device_id;
    {
        auto conn = engine.db.lock();
        device_id = TRY(db::device_id(*conn));
    }
    for (const auto& row : rows) {
        if (row.size() < 2 || cell_text(row[0]) == device_id) continue;
        // The cell's text is compared without sheet_prefix, so a cell out of normal form can still
        // block a prefix here, though choose_device_prefix passes over it.
        const auto other = cell_text(row[1]);
        if (other && equals_ignoring_ascii_case(*other, prefix)) {
            return std::unexpected(
                validation_error("sale_prefix", "Another device already uses this prefix"));
        }
    }
    return {};
}

}  // namespace tillora::sync
