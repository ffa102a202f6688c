#pragma once

#include <cstddef>
#include <string>

namespace tillora {

// Fills buf with bytes from the operating system's cryptographic random source.
void random_bytes(void* buf, size_t len);

// A random 256-bit value as lower-case hex.
std::string random_token();

}  // namespace tillora
