#pragma once

#include <utility>

#include "../db/base/connection.h"
#include "../db/base/ids.h"
#include "../db/summaries.h"

namespace tillora::commands {

// Runs read(conn, now) on a read connection, once the monthly summaries are brought up to the
// same now. The upkeep takes the writer a month at a time, and only when a reader saw work for it:
// a read on summaries that are up to date never waits for the writer.
template <class Read>
auto summarised(db::Shared& db, Read&& read)
    -> decltype(read(std::declval<db::Connection&>(), int64_t{})) {
    const int64_t now = now_ms();
    bool due = false;
    {
        auto conn = TRY(db.read());
        due = TRY(db::summaries::summaries_due(*conn, now));
    }
    if (due) TRY(db::summaries::keep_summaries(db, now));
    auto conn = TRY(db.read());
    return read(*conn, now);
}

}  // namespace tillora::commands
