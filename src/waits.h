#pragma once

#include <chrono>

namespace tillora {

// A wait of the program: `standard`, unless the environment variable `name` holds a number of
// milliseconds. The tests of the whole program shorten the waits they would sit through that way.
std::chrono::milliseconds wait_setting(const char* name, std::chrono::milliseconds standard);

}  // namespace tillora
