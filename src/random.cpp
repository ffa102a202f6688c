/*
 * Draws random bytes from the kernel and builds hex tokens from them; a failing source throws, so
 * no caller goes on with a partly filled buffer.
 */
#include "random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tillora {

void random_bytes(void* buf, size_t len) {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        // getrandom may return fewer bytes than asked, so the loop advances by what came.
        const ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no system random source");
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

std::string random_token() {
    unsigned char bytes[32];
    random_bytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        // High half first: 0xA7 becomes "a7", so 32 bytes give 64 characters.
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

}  // namespace tillora
