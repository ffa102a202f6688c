#pragma once

#include <cstdint>
#include <string>

namespace tillora::db {

// A new row id: UUID version 7, lower-case hyphenated; strictly increasing within the process.
std::string new_id();

// Now in whole milliseconds since the epoch; 0 for a clock set before 1970.
int64_t now_ms();

// Fills buf with bytes from the operating system's cryptographic random source.
void random_bytes(void* buf, size_t len);

}  // namespace tillora::db
