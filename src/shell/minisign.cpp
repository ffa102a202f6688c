/*
 * Verifies a minisign signature in two steps that share one public key: first the signature over
 * the data, then the global signature over that signature and the trusted comment. Both files are
 * split into lines, decoded from base64 and checked for exact sizes before their bytes are read by
 * position. A failure at any step returns an error at once, so success means both checks passed.
 */
#include "minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "../data_url.h"
#include "../text.h"

namespace tillora::shell {
namespace {

constexpr size_t kKeyIdSize = 8;

// The non-comment lines of a minisign file, trimmed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text, so the caller's buffer must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trim(text.substr(0, end));
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

AppError refused(const std::string& why) {
    return AppError::msg("The update's signature is not valid: " + why);
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view signature_file,
                             std::string_view public_key_file) {
    if (sodium_init() < 0) return std::unexpected(AppError::shell("libsodium could not start"));
    const auto key_lines = lines_of(public_key_file);
    const auto sig_lines = lines_of(signature_file);
    if (key_lines.empty() || sig_lines.size() < 4)
        return std::unexpected(refused("malformed files"));
    const auto key = decode_base64(key_lines.back());
    const auto sig = decode_base64(sig_lines[1]);
    const auto global = decode_base64(sig_lines[3]);
    constexpr std::string_view kTrusted = "trusted comment: ";
    // A two-byte algorithm tag and the key id come before the payload: 2 + 8 + 32 = 42 bytes for
    // the key, 2 + 8 + 64 = 74 for the signature. The offsets below rely on these sizes.
    if (!key || key->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || !sig ||
        sig->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES || !sig_lines[2].starts_with(kTrusted)) {
        return std::unexpected(refused("malformed files"));
    }
    if ((*key)[0] != 'E' || (*key)[1] != 'd') return std::unexpected(refused("unknown key type"));
    if (std::memcmp(key->data() + 2, sig->data() + 2, kKeyIdSize) != 0) {
        return std::unexpected(refused("signed with another key"));
    }
    const unsigned char* pk = key->data() + 2 + kKeyIdSize;
    const unsigned char* signature = sig->data() + 2 + kKeyIdSize;
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool plain = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !plain) return std::unexpected(refused("unknown signature type"));

    int ok = -1;
    // In this form the signature covers a 64-byte hash of the data, not the data itself.
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        ok = crypto_sign_verify_detached(signature, digest.data(), digest.size(), pk);
    } else {
        ok = crypto_sign_verify_detached(
            signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk);
    }
    if (ok != 0) return std::unexpected(refused("the package does not match its signature"));

    // The trusted comment is signed together with the signature.
    const auto comment = sig_lines[2].substr(kTrusted.size());
    // The signed bytes are the 64 of the signature, then the comment without its prefix, so a
    // comment cannot be moved to another signature.
    std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    pk) != 0) {
        return std::unexpected(refused("the trusted comment was changed"));
    }
    return {};
}

}  // namespace tillora::shell
