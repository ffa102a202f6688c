/*
 * Trims optional text and returns its own copy, so that callers never store an empty string.
 */
#include "text.h"

#include "../../text.h"

namespace tillora::db {

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace tillora::db
