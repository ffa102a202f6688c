#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tillora {

// Deeper JSON than this is refused: copying or writing it recurses once per level.
inline constexpr int kMaxJsonDepth = 64;

// True when no array or object of the JSON text nests deeper than max_depth.
bool within_depth(std::string_view text, int max_depth = kMaxJsonDepth);

// Parses JSON text that nests no deeper than kMaxJsonDepth; discarded when it is deeper or no JSON.
nlohmann::json parse_json(std::string_view text);

// JSON text that never fails: bytes that are not UTF-8 (text restored or synced from elsewhere)
// are written as U+FFFD.
std::string dump_json(const nlohmann::json& value);
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace tillora
