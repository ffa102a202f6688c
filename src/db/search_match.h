#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/connection.h"

namespace tillora::db::products {

// A search's match tested on a product's own text, with the answer the search index gives: each
// word a prefix phrase of the index's own tokens (folded, accents taken off, a word the tokenizer
// splits matched as its tokens in a row), every phrase found in one column. Checking the rows a
// walk of the names meets costs less than reading a hit list that holds the whole shop.
class SearchMatch {
  public:
    // The columns the index holds, in its order: name, SKU, barcode and code (blank when none).
    using Columns = std::array<std::string_view, 4>;

    // For the words of a search (its runs of letters and digits), tokenized with the tokenizer
    // of the connection's search index.
    static Result<SearchMatch> make(Connection& conn, const std::vector<std::string>& words);
    SearchMatch(SearchMatch&& other) noexcept;
    SearchMatch& operator=(SearchMatch&&) = delete;
    SearchMatch(const SearchMatch&) = delete;
    ~SearchMatch();

    // Whether every phrase is found in one column or another.
    Result<bool> matches(const Columns& columns);

  private:
    SearchMatch(const fts5_tokenizer& api, Fts5Tokenizer* tokenizer);
    // Splits text into tokens_, the first count_ of them holding its tokens.
    Result<void> tokenize(std::string_view text, int flags);
    static int keep(void* self, int flags, const char* token, int size, int start, int end);
    // Whether the tokens hold the phrase: its tokens in a row, the last one as a prefix.
    bool holds(const std::vector<std::string>& phrase) const;

    fts5_tokenizer api_;
    Fts5Tokenizer* tokenizer_;
    // Each phrase's tokens; the last is a prefix. A word that has no token is left out, as the
    // index leaves it out of the query.
    std::vector<std::vector<std::string>> phrases_;
    std::vector<std::string> tokens_;
    size_t count_ = 0;
    std::vector<char> found_;
};

}  // namespace tillora::db::products
