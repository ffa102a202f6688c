#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "../db/device.h"
#include "format.h"
#include "grid.h"
#include "run.h"

namespace tillora::sync {
namespace {

// Compaction runs at most this often.
constexpr int64_t kCompactionInterval = 21'600'000;
// Devices not seen for this long do not hold compaction back.
constexpr int64_t kActivityWindow = 2'592'000'000;
// The devices sharing the account's quotas are counted again this often: a till switched on joins
// the count of the others within a minute, for one read a minute.
constexpr int64_t kCountInterval = 60'000;
// Devices seen this recently sync, and spend the account's quotas.
constexpr int64_t kSharingWindow = 3'600'000;

Result<void> store(Engine& engine, const std::string& key, int64_t value) {
    auto conn = engine.db.lock();
    return db::kv_set(*conn, db::KvTable::SyncState, key, value);
}

std::optional<int64_t> optional_number(const google::sheets::Row& row, size_t at) {
    const auto value = cell_to_value(ColumnKind::OptInt, at < row.size() ? &row[at] : nullptr);
    if (const auto* number = std::get_if<int64_t>(&value)) return *number;
    return std::nullopt;
}

}  // namespace

Result<void> update_device_row(Run& run) {
    db::Device device;
    int64_t cursor = 0;
    std::optional<int64_t> row;
    {
        auto conn = run.engine.db.lock();
        device = TRY(db::read_device(*conn));
        cursor = TRY(state_number(*conn, "changes_cursor"));
        const auto stored = TRY(db::kv_get(*conn, db::KvTable::SyncState, "devices_row"));
        if (stored && stored->is_number_integer()) row = stored->get<int64_t>();
    }
    const google::sheets::Row cells = {device.device_id, device.device_prefix, device.name,
                                       now_ms(), cursor};
    if (!row) {
        const auto ids = TRY(google::sheets::get_values(run.client, "_devices!A:A"));
        for (size_t i = 0; i < ids.size() && !row; ++i) {
            if (ids[i].empty()) continue;
            const auto& cell = ids[i][0];
            const bool text = cell.is_string() && !cell.get_ref<const std::string&>().empty();
            if ((text && cell.get<std::string>() == device.device_id) ||
                (cell.is_number() && cell.dump() == device.device_id)) {
                row = static_cast<int64_t>(i) + 1;
            }
        }
    }
    if (!row) {
        const auto first = TRY(google::sheets::append_values(run.client, "_devices!A:E", {cells}));
        {
            auto conn = run.engine.db.lock();
            TRY(count_appended_cells(*conn, tab_grid("_devices").columns, 0));
        }
        if (first) TRY(store(run.engine, "devices_row", *first));
        return {};
    }
    const auto n = std::to_string(*row);
    TRY(google::sheets::batch_update_values(run.client, {{"_devices!A" + n + ":E" + n, {cells}}}));
    return store(run.engine, "devices_row", *row);
}

Result<void> count_sharing_devices(Run& run) {
    const auto now = now_ms();
    auto& share = run.engine.quota_share;
    if (share.devices > 0 && now - share.counted_at < kCountInterval) return {};
    const auto devices = TRY(google::sheets::get_values(run.client, "_devices!A2:E"));
    int64_t seen_lately = 0;
    for (const auto& device : devices) {
        const auto seen = optional_number(device, 3);
        seen_lately += seen && now - *seen < kSharingWindow;
    }
    // This device has just written its row; a clock far off still leaves it its own share.
    share.devices = std::max<int64_t>(seen_lately, 1);
    share.counted_at = now;
    return {};
}

Result<void> compact_change_log(Run& run) {
    const auto now = now_ms();
    int64_t compacted_at = 0, compacted_upto = 0;
    {
        auto conn = run.engine.db.lock();
        compacted_at = TRY(state_number(*conn, "compacted_at"));
        compacted_upto = TRY(state_number(*conn, "compacted_upto"));
    }
    if (now - compacted_at < kCompactionInterval) return {};
    const auto devices = TRY(google::sheets::get_values(run.client, "_devices!A2:E"));
    std::optional<int64_t> lowest;
    for (const auto& device : devices) {
        const auto seen = optional_number(device, 3);
        if (!seen || now - *seen >= kActivityWindow) continue;
        const auto cursor = optional_number(device, 4);
        if (!cursor) continue;
        lowest = std::min(lowest.value_or(*cursor), *cursor);
    }
    if (lowest && *lowest > compacted_upto) {
        // Column A keeps each row's sequence number: appends find the end of the log by it, and
        // the rows' positions are what every cursor counts.
        TRY(google::sheets::clear_values(run.client, "_changes!B" +
                                                         std::to_string(compacted_upto + 2) + ":G" +
                                                         std::to_string(*lowest + 1)));
        TRY(store(run.engine, "compacted_upto", *lowest));
    }
    return store(run.engine, "compacted_at", now);
}

}  // namespace tillora::sync
