// The pieces of SQL text that are not code: literals, delimited identifiers and comments. Shared
// by the parameter scanner and the resolver, so that both skip exactly the same text.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

namespace text {

inline bool SqlNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// One past the literal, delimited identifier ('...' or "...", a doubled quote staying inside)
// or comment (-- to the line's end, /* */) that starts at sql[i]; the text's end when it is not
// closed. `i` itself when none starts there.
inline size_t SkipSqlQuotedOrComment(std::string_view sql, size_t i) {
  const size_t n = sql.size();
  if (i >= n) return i;
  const char c = sql[i];
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < n) {
      if (sql[j] == c) {
        if (j + 1 < n && sql[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }
  if (sql.substr(i, 2) == "--") {
    size_t j = sql.find('\n', i);
    return j == std::string_view::npos ? n : j;
  }
  if (sql.substr(i, 2) == "/*") {
    size_t j = sql.find("*/", i + 2);
    return j == std::string_view::npos ? n : j + 2;
  }
  return i;
}

}  // namespace text
