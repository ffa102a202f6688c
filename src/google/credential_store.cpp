#include "credential_store.h"

#include <libsecret/secret.h>

#include "config.h"

namespace tillora::google {
namespace {

constexpr const char* kUser = "google-refresh-token";

const SecretSchema* schema() {
    static const SecretSchema generic = {"org.freedesktop.Secret.Generic",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &generic;
}

// The error's text, freeing it.
AppError take_error(GError* error, const char* fallback) {
    std::string text = error != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return AppError::shell("Secret Service: " + text);
}

class SecretServiceEntry final : public CredentialStore {
  public:
    Result<std::string> read() override {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(
            schema(), nullptr, &error, "service", config::kIdentifier, "username", kUser, nullptr);
        if (secret == nullptr) return std::unexpected(take_error(error, "no entry"));
        std::string value = secret;
        secret_password_free(secret);
        return value;
    }

    Result<void> write(const std::string& secret) override {
        GError* error = nullptr;
        const std::string label = std::string(config::kProductName) + " Google sign-in";
        const bool stored = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
            "service", config::kIdentifier, "username", kUser, nullptr);
        if (!stored) return std::unexpected(take_error(error, "not stored"));
        return {};
    }

    Result<void> erase() override {
        GError* error = nullptr;
        const bool removed = secret_password_clear_sync(
            schema(), nullptr, &error, "service", config::kIdentifier, "username", kUser, nullptr);
        if (!removed) return std::unexpected(take_error(error, "no entry"));
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_entry() {
    return std::make_shared<SecretServiceEntry>();
}

}  // namespace tillora::google
