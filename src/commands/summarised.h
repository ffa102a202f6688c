#pragma once

#include <utility>

#include "../db/base/connection.h"
#include "../db/base/ids.h"
#include "../db/summaries.h"
#include "../sync/wake.h"

namespace tillora::commands {

// Runs read(conn, now) on a read connection. The reads work out the closed months that the
// monthly summaries do not hold up to date; when there are such months, the upkeep in the
// background is woken to store them, and the read never waits for it or for the writer.
template <class Read>
auto summarised(db::Shared& db, sync::WakeSignal& upkeep, Read&& read)
    -> decltype(read(std::declval<db::Connection&>(), int64_t{})) {
    const int64_t now = now_ms();
    auto conn = TRY(db.read());
    if (TRY(db::summaries::summaries_due(*conn, now))) upkeep.raise();
    return read(*conn, now);
}

}  // namespace tillora::commands
