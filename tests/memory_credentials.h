#pragma once

#include <optional>
#include <string>

#include "google/credential_store.h"

namespace tillora::testing {

// A credential entry in memory, standing in for the Secret Service: tests never touch the user's
// keyring. It can be made unusable, or made to read back something else than was written.
struct MemoryCredentials final : google::CredentialStore {
    std::optional<std::string> secret;
    bool usable = true;
    bool reads_back_other = false;

    Result<std::string> read() override {
        if (!usable || !secret) return std::unexpected(AppError::shell("no entry"));
        return reads_back_other ? *secret + "-other" : *secret;
    }
    Result<void> write(const std::string& value) override {
        if (!usable) return std::unexpected(AppError::shell("no Secret Service"));
        secret = value;
        return {};
    }
    Result<void> erase() override {
        if (!usable || !secret) return std::unexpected(AppError::shell("no entry"));
        secret.reset();
        return {};
    }
};

}  // namespace tillora::testing
