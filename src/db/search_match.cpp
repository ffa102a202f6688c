/*
 * Tests product text against search words in memory, with the tokenizer taken from SQLite's FTS5.
 * Building the object turns each word into a phrase of tokens; each test then splits the columns
 * one by one and looks for the phrases still unfound. Both steps write to the same token buffer,
 * so one object cannot serve two tests at once.
 */
#include "search_match.h"

#include <algorithm>
#include <utility>

namespace tillora::db::products {
namespace {

// The index keeps no more of a token than this, in the document and in the query alike.
constexpr int kMaxTokenBytes = 32768;

}  // namespace

Result<SearchMatch> SearchMatch::make(Connection& conn, const std::vector<std::string>& words) {
    fts5_api* fts = nullptr;
    sqlite3_stmt* reach = nullptr;
    // FTS5 writes its API's address into fts through the bound pointer. If that fails, fts stays
    // null and the check below returns the error.
    if (sqlite3_prepare_v2(conn.getHandle(), "SELECT fts5(?1)", -1, &reach, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(reach, 1, static_cast<void*>(&fts), "fts5_api_ptr", nullptr);
        sqlite3_step(reach);
    }
    sqlite3_finalize(reach);
    // The tokenizer products_fts is made with, with its default options.
    fts5_tokenizer api{};
    void* context = nullptr;
    Fts5Tokenizer* tokenizer = nullptr;
    if (fts == nullptr || fts->xFindTokenizer(fts, "unicode61", &context, &api) != SQLITE_OK ||
        api.xCreate(context, nullptr, 0, &tokenizer) != SQLITE_OK) {
        return std::unexpected(AppError::db("the search index's tokenizer is missing"));
    }
    // From here match owns the tokenizer, so an early return in the loop still deletes it.
    SearchMatch match(api, tokenizer);
    for (const auto& word : words) {
        TRY(match.tokenize(word, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX));
        if (match.count_ == 0) continue;
        match.phrases_.emplace_back(match.tokens_.begin(),
                                    match.tokens_.begin() + static_cast<ptrdiff_t>(match.count_));
    }
    match.found_.resize(match.phrases_.size());
    return match;
}

SearchMatch::SearchMatch(const fts5_tokenizer& api, Fts5Tokenizer* tokenizer)
    : api_(api), tokenizer_(tokenizer) {}

// The source is left with a null tokenizer, so that only one destructor deletes it.
SearchMatch::SearchMatch(SearchMatch&& other) noexcept
    : api_(other.api_),
      tokenizer_(std::exchange(other.tokenizer_, nullptr)),
      phrases_(std::move(other.phrases_)),
      tokens_(std::move(other.tokens_)),
      count_(other.count_),
      found_(std::move(other.found_)) {}

SearchMatch::~SearchMatch() {
    if (tokenizer_ != nullptr) api_.xDelete(tokenizer_);
}

// Called once per token. Slots are reused and tokens_ never shrinks, so entries from count_ on are
// left over from earlier texts.
int SearchMatch::keep(void* self, int, const char* token, int size, int, int) {
    auto& match = *static_cast<SearchMatch*>(self);
    if (match.count_ == match.tokens_.size()) match.tokens_.emplace_back();
    match.tokens_[match.count_++].assign(token,
                                         static_cast<size_t>(std::min(size, kMaxTokenBytes)));
    return SQLITE_OK;
}

Result<void> SearchMatch::tokenize(std::string_view text, int flags) {
    count_ = 0;
    if (text.empty()) return {};
    if (api_.xTokenize(tokenizer_, this, flags, text.data(), static_cast<int>(text.size()), keep) !=
        SQLITE_OK) {
        return std::unexpected(AppError::db("could not split a product's text into words"));
    }
    return {};
}

// The phrase must not be empty, or size() - 1 would wrap; make() leaves such phrases out. For
// "red", "ap" against red, apple, pie, last is 1 and start 0 matches: red is equal and apple
// starts with ap.
bool SearchMatch::holds(const std::vector<std::string>& phrase) const {
    const size_t last = phrase.size() - 1;
    for (size_t start = 0; start + last < count_; ++start) {
        if (std::equal(phrase.begin(), phrase.begin() + static_cast<ptrdiff_t>(last),
                       tokens_.begin() + static_cast<ptrdiff_t>(start)) &&
            tokens_[start + last].starts_with(phrase[last])) {
            return true;
        }
    }
    return false;
}

Result<bool> SearchMatch::matches(const Columns& columns) {
    // A search whose words are all left out matches nothing, as in the index.
    if (phrases_.empty()) return false;
    // Marks last for one call and carry over its columns, so one phrase may be found in the name
    // and another in the SKU.
    std::ranges::fill(found_, 0);
    size_t left = phrases_.size();
    for (const auto text : columns) {
        TRY(tokenize(text, FTS5_TOKENIZE_DOCUMENT));
        for (size_t i = 0; i < phrases_.size(); ++i) {
            if (found_[i] != 0 || !holds(phrases_[i])) continue;
            found_[i] = 1;
            if (--left == 0) return true;
        }
    }
    return false;
}

}  // namespace tillora::db::products
