#pragma once

#include <memory>
#include <string>

#include "../error.h"

namespace tillora::google {

// The one credential entry that keeps the Google refresh token.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The stored secret; an error when there is none or the store cannot be used.
    virtual Result<std::string> read() = 0;
    virtual Result<void> write(const std::string& secret) = 0;
    virtual Result<void> erase() = 0;
};

// The entry in the Secret Service (libsecret) of the session bus: service "com.brevund.tillora",
// user "google-refresh-token". Every call fails when no session bus offers the service.
std::shared_ptr<CredentialStore> secret_service_entry();

}  // namespace tillora::google
