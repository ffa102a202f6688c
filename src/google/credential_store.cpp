/*
 * Keeps the refresh token as one entry in the desktop's Secret Service through libsecret, which is
 * loaded at run time. Each operation first gets the shared table of functions, then calls
 * libsecret synchronously with the same schema and attributes, and turns a failure into a Shell
 * error.
 */
#include "credential_store.h"

#include <libsecret/secret.h>

#include "../shared_library.h"
#include "config.h"

namespace tillora::google {
namespace {

// Part of the key the entry is found by: with another value, a token already stored would no
// longer be found.
constexpr const char* kUser = "google-refresh-token";

// The functions of libsecret (and of GLib under it) used here. The library is opened on the first
// use of the entry, not with the program: it and the GLib and D-Bus libraries under it took
// milliseconds of every start.
struct Secret {
    // decltype takes only the types from the headers, so naming the functions here does not link
    // the program to the library.
    decltype(&::secret_password_lookup_sync) secret_password_lookup_sync;
    decltype(&::secret_password_store_sync) secret_password_store_sync;
    decltype(&::secret_password_clear_sync) secret_password_clear_sync;
    decltype(&::secret_password_free) secret_password_free;
    decltype(&::g_error_free) g_error_free;
};

Result<Secret> open_secret() {
    const SharedLibrary library("libsecret-1.so.0");
    Secret secret{};
    // The first function that cannot be bound ends the opening with its error, so a table is only
    // returned complete.
    TRY(library.bind(secret.secret_password_lookup_sync, "secret_password_lookup_sync"));
    TRY(library.bind(secret.secret_password_store_sync, "secret_password_store_sync"));
    TRY(library.bind(secret.secret_password_clear_sync, "secret_password_clear_sync"));
    TRY(library.bind(secret.secret_password_free, "secret_password_free"));
    TRY(library.bind(secret.g_error_free, "g_error_free"));
    return secret;
}

// Opened once, on first use; every call fails as the service's own failure when it cannot be.
Result<const Secret*> secret_api() {
    // A static local is initialized once even when threads race to it. A failure is kept too, so a
    // library installed later is only found after a restart.
    static const Result<Secret> opened = open_secret();
    if (!opened)
        return std::unexpected(AppError::shell("Secret Service: " + opened.error().detail()));
    return &*opened;
}

const SecretSchema* schema() {
    // Entries are matched by service and username alone, not by the schema's name. The entry with
    // a null name ends the attribute list.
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
AppError take_error(const Secret& api, GError* error, const char* fallback) {
    // The text is copied before the error that owns it is freed. The fallback serves calls that
    // fail without setting an error, as a lookup that matches nothing does.
    std::string text = error != nullptr ? error->message : fallback;
    if (error != nullptr) api.g_error_free(error);
    return AppError::shell("Secret Service: " + text);
}

class SecretServiceEntry final : public CredentialStore {
  public:
    Result<std::string> read() override {
        const Secret& api = *TRY(secret_api());
        GError* error = nullptr;
        // The attributes are variadic name and value pairs, and the closing nullptr is what ends
        // them.
        gchar* secret = api.secret_password_lookup_sync(
            schema(), nullptr, &error, "service", config::kIdentifier, "username", kUser, nullptr);
        if (secret == nullptr) return std::unexpected(take_error(api, error, "no entry"));
        std::string value = secret;
        // The returned text belongs to libsecret's allocator, so it is copied and then released by
        // the library's own function.
        api.secret_password_free(secret);
        return value;
    }

    Result<void> write(const std::string& secret) override {
        const Secret& api = *TRY(secret_api());
        GError* error = nullptr;
        const std::string label = std::string(config::kProductName) + " Google sign-in";
        // Storing under the same attributes replaces the earlier entry, so there is one token at a
        // time. The label is only what a keyring manager shows.
        const bool stored = api.secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
            "service", config::kIdentifier, "username", kUser, nullptr);
        if (!stored) return std::unexpected(take_error(api, error, "not stored"));
        return {};
    }

    Result<void> erase() override {
        const Secret& api = *TRY(secret_api());
        GError* error = nullptr;
        // Also false when nothing matched, so erasing an absent entry is an error reading "no
        // entry", not a silent success.
        const bool removed = api.secret_password_clear_sync(
            schema(), nullptr, &error, "service", config::kIdentifier, "username", kUser, nullptr);
        if (!removed) return std::unexpected(take_error(api, error, "no entry"));
        return {};
    }
};

}  // namespace

// The object holds no state, and making it does not load the library; the first read, write or
// erase does.
std::shared_ptr<CredentialStore> secret_service_entry() {
    return std::make_shared<SecretServiceEntry>();
}

}  // namespace tillora::google
