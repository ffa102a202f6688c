#pragma once

#include <expected>
#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace tillora {

// One error type for every back-end operation; returned as a value, never thrown across a handler.
class AppError {
  public:
    enum class Kind { Db, Io, Json, Http, Shell, NotFound, Validation, Msg, Locked };
    // Where a network error arose: the sync status tells a missing network (connect, send,
    // time-out, a connection closed before any answer) from everything else.
    enum class NetCause { Connect, Send, Timeout, NoAnswer, Other };
    using Fields = std::map<std::string, std::string>;

    static AppError db(std::string text) { return {Kind::Db, std::move(text)}; }
    static AppError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static AppError json(std::string text) { return {Kind::Json, std::move(text)}; }
    static AppError http(std::string text, NetCause cause = NetCause::Other) {
        AppError e{Kind::Http, std::move(text)};
        e.cause_ = cause;
        return e;
    }
    static AppError shell(std::string text) { return {Kind::Shell, std::move(text)}; }
    static AppError not_found() { return {Kind::NotFound, {}}; }
    static AppError msg(std::string text) { return {Kind::Msg, std::move(text)}; }
    static AppError validation(Fields fields);
    // A refusal because the caller's session is locked; the front end answers it with the lock
    // screen.
    static AppError locked(std::string text) { return {Kind::Locked, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The carried text: the cause for Db/Io/Json/Http/Shell, the sentence for Msg/Locked.
    const std::string& detail() const { return detail_; }
    const Fields& fields() const { return fields_; }
    NetCause net_cause() const { return cause_; }
    // The user-facing text.
    std::string display() const;

  private:
    AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
    Fields fields_;
    NetCause cause_ = NetCause::Other;
};

template <class T>
using Result = std::expected<T, AppError>;

// A Validation error with one field.
AppError validation_error(const std::string& field, const std::string& message);

// The ErrorPayload a failed command answers: {"fields", "kind", "message"}.
nlohmann::json app_error_to_payload(const AppError& error);

const char* payload_kind(AppError::Kind kind);

}  // namespace tillora

// Unwraps a Result or returns its error from the enclosing function (a GNU statement expression).
#define TRY(...)                                                                    \
    ({                                                                              \
        auto tillora_try_ = (__VA_ARGS__);                                          \
        if (!tillora_try_) return std::unexpected(std::move(tillora_try_).error()); \
        std::move(tillora_try_).value();                                            \
    })

namespace tillora {}  // namespace tillora
