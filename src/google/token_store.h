#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "credential_store.h"

namespace tillora::google {

// The stored Google refresh token: the credential entry's, else the fallback file's (trimmed);
// a store that cannot be read counts as none.
std::optional<std::string> load_refresh_token(CredentialStore& entry,
                                              const std::filesystem::path& data_dir);

// Keeps the token in the credential entry when it reads back the same, else in the 0600 fallback
// file "google-token" of the data folder; only a failed file write is an error.
Result<void> save_refresh_token(CredentialStore& entry, const std::filesystem::path& data_dir,
                                const std::string& token);

// Removes the token from both stores; every failure is ignored.
void delete_refresh_token(CredentialStore& entry, const std::filesystem::path& data_dir);

}  // namespace tillora::google
