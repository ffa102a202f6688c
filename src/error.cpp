/*
 * Turns an AppError into what the user and the front end see: a sentence, a short kind name and a
 * JSON payload holding both along with the field messages.
 */
#include "error.h"

namespace tillora {

// The detail stays empty, because display answers a fixed sentence for this kind and the messages
// travel in fields.
AppError AppError::validation(Fields fields) {
    AppError e{Kind::Validation, {}};
    e.fields_ = std::move(fields);
    return e;
}

AppError validation_error(const std::string& field, const std::string& message) {
    return AppError::validation({{field, message}});
}

std::string AppError::display() const {
    // Without a default label, a compiler can warn when a new kind has no case; the return after
    // the switch covers a value outside the enum.
    switch (kind_) {
        case Kind::Db:
            return "Database error: " + detail_;
        case Kind::Io:
            return "File error: " + detail_;
        case Kind::Json:
            return "Invalid data: " + detail_;
        case Kind::Http:
            return "Network error: " + detail_;
        case Kind::NotFound:
            return "Not found";
        case Kind::Validation:
            return "Please fix the highlighted fields";
        case Kind::Shell:
        case Kind::Msg:
        case Kind::Locked:
            return detail_;
    }
    return detail_;
}

// These names go into the payload and do not always follow the enum: Http is "network" and Msg is
// "error".
const char* payload_kind(AppError::Kind kind) {
    switch (kind) {
        case AppError::Kind::Db:
            return "db";
        case AppError::Kind::Io:
            return "io";
        case AppError::Kind::Json:
            return "json";
        case AppError::Kind::Http:
            return "network";
        case AppError::Kind::Shell:
            return "shell";
        case AppError::Kind::NotFound:
            return "not_found";
        case AppError::Kind::Validation:
            return "validation";
        case AppError::Kind::Msg:
            return "error";
        case AppError::Kind::Locked:
            return "locked";
    }
    return "error";
}

nlohmann::json app_error_to_payload(const AppError& error) {
    // nlohmann::json keeps object keys sorted, which is the payload's specified order.
    nlohmann::json fields = nlohmann::json::object();
    // Starting from an empty object means an error without fields still sends an object, not null.
    // A missing name gives the key "name" with its message.
    for (const auto& [field, message] : error.fields()) fields[field] = message;
    return {{"kind", payload_kind(error.kind())}, {"message", error.display()}, {"fields", fields}};
}

}  // namespace tillora
