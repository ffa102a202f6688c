#pragma once

#include <cstdint>

#include "engine.h"
#include "phase.h"

namespace tillora::sync {

// The phase a failed cycle shows: offline when the network could not be reached (connecting,
// sending or a time-out), error for everything else.
SyncPhase failure_phase(const AppError& error);

// One sync cycle under the sync lock: the phase and the status events around one engine run, the
// time of the last good run, "sync://pulled" when rows arrived. Does nothing without an account or
// a linked store. Callers must not hold the sync lock or the database lock.
Result<void> run_cycle(Engine& engine);

// Sends "sync://pulled" with the number of rows applied.
void emit_pulled(Engine& engine, int64_t count);

}  // namespace tillora::sync
