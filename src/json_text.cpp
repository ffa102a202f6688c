/*
 * Guards JSON parsing with a nesting check and writes JSON without throwing on bad UTF-8. The
 * check is a flat scan that runs before the recursive work starts.
 */
#include "json_text.h"

namespace tillora {

bool within_depth(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The outermost bracket counts as level 1.
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

nlohmann::json parse_json(std::string_view text) {
    if (!within_depth(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    // The false turns exceptions off: broken text gives a discarded value.
    return nlohmann::json::parse(text, nullptr, false);
}

std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tillora
