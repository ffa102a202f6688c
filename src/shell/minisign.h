#pragma once

#include <string>
#include <string_view>

#include "../error.h"

namespace tillora::shell {

// Checks a minisign signature (the text of a .minisig file) of `data` against a public key (the
// text of a minisign public-key file). Both the plain Ed25519 form and the prehashed (BLAKE2b)
// form are accepted; the trusted comment's global signature is checked too.
Result<void> verify_minisign(std::string_view data, std::string_view signature_file,
                             std::string_view public_key_file);

}  // namespace tillora::shell
