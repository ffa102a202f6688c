/*
 * Takes a wait in milliseconds from the environment, or else the given standard.
 */
#include "waits.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tillora {

std::chrono::milliseconds wait_setting(const char* name, std::chrono::milliseconds standard) {
    const char* value = std::getenv(name);
    if (value == nullptr) return standard;
    const char* end = value + std::strlen(value);
    int64_t ms = 0;
    const auto [stop, error] = std::from_chars(value, end, ms);
    // The whole text must be the number: an empty value, "5s" and "-1" give the standard, "0" is
    // taken.
    if (error != std::errc() || stop != end || ms < 0) return standard;
    return std::chrono::milliseconds(ms);
}

}  // namespace tillora
