/*
 * Reads a command's JSON arguments by key, checking presence and type. The typed readers go
 * through find(), which gives a pointer into the reader's own copy of the object or nullptr, and
 * then convert the value or answer a default. The first failure is kept in reason_, and an empty
 * reason_ is what ok() means, so later reads do no work. Because a default looks like a real
 * value, callers must consult ok() before relying on what they read.
 */
#include "args.h"

#include <limits>

#include "../caller/dialog_folders.h"

namespace tillora::commands {

// Lists and objects are named only by kind, without their contents, while strings are dumped with
// quotes and escapes.
std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "unknown";
    }
}

Args::Args(const nlohmann::json& object, std::string command,
           std::vector<std::filesystem::path> folders)
    : object_(object), command_(std::move(command)), folders_(std::move(folders)) {}

// The reader for one record. failed_key_ is set at once to the record's own key in the parent, and
// the dialog folders are not handed down.
Args::Args(const nlohmann::json& object, std::string key, const Args& parent)
    : object_(object), command_(parent.command_), is_record_(true), failed_key_(std::move(key)) {}

// For a `save_product` command whose `input` lacks a name, this gives: invalid args `input` for
// command `save_product`: missing field `name`.
std::string Args::error() const {
    return "invalid args `" + failed_key_ + "` for command `" + command_ + "`: " + reason_;
}

// Keeps the first error only. A record reader leaves failed_key_ alone, so the message names the
// outer argument and the reason names the field. The reason must not be empty, or ok() would stay
// true.
void Args::fail(std::string_view key, std::string reason) {
    if (!ok()) return;
    if (!is_record_) failed_key_ = std::string(key);
    reason_ = std::move(reason);
}

template <class Check>
const nlohmann::json* Args::find(std::string_view key, const char* expected, Check accepts,
                                 bool optional) {
    if (!ok()) return nullptr;
    // Arguments that are not an object count as having no keys, so a required read reports a
    // missing key.
    const auto it = object_.is_object() ? object_.find(key) : object_.end();
    if (it == object_.end()) {
        if (!optional) {
            fail(key, is_record_
                          ? "missing field `" + std::string(key) + "`"
                          : "command " + command_ + " missing required key " + std::string(key));
        }
        return nullptr;
    }
    // For an optional read null means left out. A required read goes on to the type check, which
    // reports null as an invalid type.
    if (optional && it->is_null()) return nullptr;
    if (!accepts(*it)) {
        fail(key, "invalid type: " + describe_json(*it) + ", expected " + expected);
        return nullptr;
    }
    return &*it;
}

std::string Args::text(std::string_view key) {
    const auto* v = find(key, "a string", [](const auto& j) { return j.is_string(); });
    return v ? v->template get<std::string>() : std::string{};
}

std::optional<std::string> Args::opt_text(std::string_view key) {
    const auto* v = find(
        key, "a string", [](const auto& j) { return j.is_string(); }, true);
    if (!v) return std::nullopt;
    return v->template get<std::string>();
}

bool Args::boolean(std::string_view key) {
    const auto* v = find(key, "a boolean", [](const auto& j) { return j.is_boolean(); });
    return v && v->template get<bool>();
}

std::optional<bool> Args::opt_boolean(std::string_view key) {
    const auto* v = find(
        key, "a boolean", [](const auto& j) { return j.is_boolean(); }, true);
    if (!v) return std::nullopt;
    return v->template get<bool>();
}

namespace {

// True for signed and unsigned integers alike; 5.0 is stored as floating point and is refused.
bool is_integer(const nlohmann::json& j) {
    return j.is_number_integer();
}

// The JSON library keeps non-negative parsed integers as uint64_t. 9223372036854775807 still fits,
// while 9223372036854775808 would turn negative when converted, so it is refused.
bool fits_i64(const nlohmann::json& j) {
    return !j.is_number_unsigned() ||
           j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

}  // namespace

int64_t Args::integer(std::string_view key) {
    const auto* v = find(key, "i64", is_integer);
    if (!v) return 0;
    if (!fits_i64(*v)) {
        fail(key, "invalid value: integer `" + v->dump() + "`, expected i64");
        return 0;
    }
    return v->template get<int64_t>();
}

std::optional<int64_t> Args::opt_integer(std::string_view key) {
    const auto* v = find(key, "i64", is_integer, true);
    if (!v) return std::nullopt;
    if (!fits_i64(*v)) {
        fail(key, "invalid value: integer `" + v->dump() + "`, expected i64");
        return std::nullopt;
    }
    return v->template get<int64_t>();
}

int64_t Args::integer_or(std::string_view key, int64_t fallback) {
    // Once an earlier read has failed this is skipped, and integer() answers 0 instead of the
    // fallback. A null value also goes to integer(), which reports it.
    if (ok() && object_.is_object() && !object_.contains(std::string(key))) return fallback;
    return integer(key);
}

bool Args::has(std::string_view key) const {
    return object_.is_object() && object_.contains(std::string(key));
}

uint64_t Args::unsigned_integer(std::string_view key, uint64_t max, const char* type) {
    const auto* v = find(key, type, is_integer);
    if (!v) return 0;
    // Parsed negative numbers are stored as signed, so -1 fails the first test. With a max of 255,
    // 255 passes and 256 is refused.
    if (!v->is_number_unsigned() || v->get<uint64_t>() > max) {
        fail(key, "invalid value: integer `" + v->dump() + "`, expected " + type);
        return 0;
    }
    return v->template get<uint64_t>();
}

// Whole numbers are accepted too, so 7 reads as 7.0F. The value is narrowed to float and may lose
// digits.
float Args::number(std::string_view key) {
    const auto* v = find(key, "f32", [](const auto& j) { return j.is_number(); });
    return v ? v->template get<float>() : 0.0F;
}

// All or nothing: one item that is not a string fails the read and drops the items already
// collected. An empty list is valid and gives no error.
std::vector<std::string> Args::text_list(std::string_view key) {
    const auto* v = find_array(key);
    std::vector<std::string> out;
    if (!v) return out;
    for (const auto& item : *v) {
        if (!item.is_string()) {
            fail(key, "invalid type: " + describe_json(item) + ", expected a string");
            return {};
        }
        out.push_back(item.template get<std::string>());
    }
    return out;
}

// The record readers in the header are templates, but find() is defined in this source file, so
// they reach it through this helper and the two below.
const nlohmann::json* Args::find_object(std::string_view key) {
    return find(key, "a map", [](const auto& j) { return j.is_object(); });
}

const nlohmann::json* Args::find_array(std::string_view key) {
    return find(key, "a sequence", [](const auto& j) { return j.is_array(); });
}

const nlohmann::json* Args::find_opt_object(std::string_view key) {
    return find(
        key, "a map", [](const auto& j) { return j.is_object(); }, true);
}

nlohmann::json Args::object(std::string_view key) {
    const auto* v = find_object(key);
    // The default is an empty object and not null, so callers can go through its entries either
    // way.
    return v ? *v : nlohmann::json::object();
}

// Matches the text exactly, letter case included.
std::string Args::variant(std::string_view key, std::initializer_list<std::string_view> variants) {
    const auto* v = find(key, "a string", [](const auto& j) { return j.is_string(); });
    if (!v) return {};
    const auto value = v->template get<std::string>();
    for (const auto name : variants) {
        if (value == name) return value;
    }
    std::string expected;
    size_t i = 0;
    for (const auto name : variants) {
        // Joins the names as a phrase: two give "`a` or `b`", three give "`a`, `b` or `c`".
        expected += (i == 0 ? "" : i + 1 == variants.size() ? " or " : ", ");
        expected += "`" + std::string(name) + "`";
        ++i;
    }
    fail(key, "unknown variant `" + value + "`, expected " + expected);
    return {};
}

std::filesystem::path Args::path(std::string_view key) {
    const auto* v = find(key, "a string", [](const auto& j) { return j.is_string(); });
    if (!v) return {};
    // From here on only the path returned by confined_path() is used, not the text the caller
    // sent.
    auto path = caller::confined_path(v->template get<std::string>(), folders_);
    if (!path) {
        fail(key, "the file must be chosen with the program's file dialog");
        return {};
    }
    // Only accepted paths are recorded, in the order they were read, for paths() to list.
    paths_.push_back(*path);
    return *path;
}

}  // namespace tillora::commands
