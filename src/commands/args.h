#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tillora::commands {

// How serde-style errors name a JSON value: "string \"x\"", "integer `5`", "null", ...
std::string describe_json(const nlohmann::json& value);

// Reads a command's arguments (or a record's fields) by key. The first value that cannot be read
// is the only one reported; every read after it answers a default and looks at nothing.
class Args {
  public:
    // The arguments object of `command`; file paths are accepted only inside `folders` (those of
    // the caller's file dialogs).
    Args(const nlohmann::json& object, std::string command,
         std::vector<std::filesystem::path> folders = {});

    std::string text(std::string_view key);
    std::optional<std::string> opt_text(std::string_view key);
    bool boolean(std::string_view key);
    std::optional<bool> opt_boolean(std::string_view key);
    int64_t integer(std::string_view key);
    std::optional<int64_t> opt_integer(std::string_view key);
    // An integer that may be left out (giving fallback) but not null.
    int64_t integer_or(std::string_view key, int64_t fallback);
    // Whether the key is there, null included.
    bool has(std::string_view key) const;
    // A whole number from 0 to max; `type` names it in the error ("u32", "usize").
    uint64_t unsigned_integer(std::string_view key, uint64_t max, const char* type);
    float number(std::string_view key);
    std::vector<std::string> text_list(std::string_view key);
    // An object of setting keys to any JSON values.
    nlohmann::json object(std::string_view key);
    // A string naming one of `variants`.
    std::string variant(std::string_view key, std::initializer_list<std::string_view> variants);
    // A file path inside the dialog folders, reached through no symbolic link.
    std::filesystem::path path(std::string_view key);
    // The file paths read so far.
    const std::vector<std::filesystem::path>& paths() const { return paths_; }
    // A record, read field by field by `read` from a nested reader.
    template <class T>
    T record(std::string_view key, const std::function<T(Args&)>& read) {
        const auto* value = find_object(key);
        if (value == nullptr) return T{};
        Args fields(*value, std::string(key), *this);
        T result = read(fields);
        if (!fields.ok()) fail(key, fields.reason_);
        return result;
    }

    // A list of records, each read field by field by `read`.
    template <class T>
    std::vector<T> records(std::string_view key, const std::function<T(Args&)>& read) {
        const auto* value = find_array(key);
        std::vector<T> result;
        if (value == nullptr) return result;
        for (const auto& item : *value) {
            if (!item.is_object()) {
                fail(key, "invalid type: " + describe_json(item) + ", expected a map");
                return {};
            }
            Args fields(item, std::string(key), *this);
            result.push_back(read(fields));
            if (!fields.ok()) {
                fail(key, fields.reason_);
                return {};
            }
        }
        return result;
    }

    // A record that may be absent or null.
    template <class T>
    std::optional<T> opt_record(std::string_view key, const std::function<T(Args&)>& read) {
        const auto* value = find_opt_object(key);
        if (value == nullptr) return std::nullopt;
        Args fields(*value, std::string(key), *this);
        T result = read(fields);
        if (!fields.ok()) fail(key, fields.reason_);
        return result;
    }

    bool ok() const { return reason_.empty(); }
    // The argument error as the command table answers it.
    std::string error() const;

  private:
    Args(const nlohmann::json& object, std::string key, const Args& parent);
    template <class Check>
    const nlohmann::json* find(std::string_view key, const char* expected, Check accepts,
                               bool optional = false);
    const nlohmann::json* find_object(std::string_view key);
    const nlohmann::json* find_opt_object(std::string_view key);
    const nlohmann::json* find_array(std::string_view key);
    void fail(std::string_view key, std::string reason);

    nlohmann::json object_;
    std::string command_;
    std::vector<std::filesystem::path> folders_;
    std::vector<std::filesystem::path> paths_;
    bool is_record_ = false;
    std::string failed_key_;
    std::string reason_;
};

}  // namespace tillora::commands
