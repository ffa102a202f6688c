#pragma once

#include <cstdint>
#include <string>

// Row ids are drawn from the clock and random bytes; the stores stamp rows with both.
#include "../../clock.h"
#include "../../random.h"

namespace tillora::db {

// A new row id: UUID version 7, lower-case hyphenated; strictly increasing within the process.
std::string new_id();

}  // namespace tillora::db
