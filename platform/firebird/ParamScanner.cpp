#include "platform/firebird/ParamScanner.h"

#include <algorithm>
#include <cctype>

#include "platform/text/Case.h"
#include "platform/text/SqlLexer.h"

namespace fb {
namespace {
bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return text::SqlNameChar(c); }

// The word that starts the text, upper case, skipping blanks and comments.
std::string Word(std::string_view sql, size_t& i) {
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.substr(i, 2) == "--") {
      size_t j = sql.find('\n', i);
      i = j == std::string_view::npos ? sql.size() : j;
    } else if (sql.substr(i, 2) == "/*") {
      size_t j = sql.find("*/", i + 2);
      i = j == std::string_view::npos ? sql.size() : j + 2;
    } else {
      break;
    }
  }
  std::string w;
  while (i < sql.size() && NameChar(sql[i])) w.push_back(text::UpperAscii(sql[i++]));
  return w;
}

// In PSQL bodies ":name" is a local variable, not a parameter: DDL that carries a body has no
// parameters, and an EXECUTE BLOCK has them only in its header, before AS.
size_t ParamsEnd(std::string_view sql) {
  size_t i = 0;
  std::string first = Word(sql, i);
  if (first == "CREATE" || first == "ALTER" || first == "RECREATE" || first == "SET") return 0;
  if (first != "EXECUTE" || Word(sql, i) != "BLOCK") return sql.size();
  int depth = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '\'' || c == '"') {
      size_t j = sql.find(c, i + 1);
      i = j == std::string_view::npos ? sql.size() : j + 1;
      continue;
    }
    if (depth == 0 && NameStart(c) && (i == 0 || !NameChar(sql[i - 1]))) {
      size_t k = i;
      if (Word(sql, k) == "AS") return i;
      i = k;
      continue;
    }
    ++i;
  }
  return sql.size();
}

}  // namespace

ScannedSql ScanParams(std::string_view full) {
  ScannedSql out;
  const size_t params_end = ParamsEnd(full);
  std::string_view sql = full.substr(0, params_end);
  out.sql.reserve(sql.size());
  const size_t n = sql.size();
  size_t i = 0;
  auto copy_until = [&](size_t end) {
    out.sql.append(sql.substr(i, end - i));
    i = end;
  };
  while (i < n) {
    char c = sql[i];
    if (size_t skipped = text::SkipSqlQuotedOrComment(sql, i); skipped != i) {
      copy_until(skipped);  // a marker inside is text, not a parameter
    } else if (c == ':' && i + 1 < n && NameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && NameChar(sql[j])) ++j;
      std::string name = text::ToUpper(sql.substr(i + 1, j - i - 1));
      if (std::find(out.names.begin(), out.names.end(), name) == out.names.end())
        out.names.push_back(name);
      out.markers.push_back(std::move(name));
      out.offsets.push_back(out.sql.size());
      out.sql.push_back('?');
      i = j;
    } else {
      out.sql.push_back(c);
      ++i;
    }
  }
  out.sql.append(full.substr(params_end));
  return out;
}

}  // namespace fb
