#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

#include "credential_store.h"
#include "request.h"
#include "token_cache.h"

namespace tillora::google {

// The Google account this device signs in to: where its refresh token is kept, the access token
// in use, and what has been asked of Google.
struct Account {
    Account(std::filesystem::path dir, bool has_token)
        : token_dir(std::move(dir)), signed_in(has_token) {}

    // The refresh token's credential entry, and the folder of its fallback file.
    std::shared_ptr<CredentialStore> credentials = secret_service_entry();
    std::filesystem::path token_dir;
    TokenCache token;
    RequestTally requests;
    std::atomic<bool> signed_in;
};

}  // namespace tillora::google
