#include "platform/datasnap/Resolver.h"

#include <cctype>

namespace datasnap {
namespace {

bool IdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits "T.C" into table and column at a dot outside quotes; no dot: column only.
void SplitOrigin(std::string_view origin, std::string& table, std::string& column) {
  bool quoted = false;
  for (size_t i = 0; i < origin.size(); ++i) {
    if (origin[i] == '"') quoted = !quoted;
    if (origin[i] == '.' && !quoted) {
      table = origin.substr(0, i);
      column = origin.substr(i + 1);
      return;
    }
  }
  table.clear();
  column = origin;
}

}  // namespace

std::string UpdateTableOf(std::string_view sql) {
  // The main query's FROM comes first; one inside brackets (a subquery in the select list)
  // only when the main query has none.
  const size_t n = sql.size();
  size_t i = 0;
  int depth = 0;
  std::string nested;
  while (i < n) {
    char c = sql[i];
    if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      i = j + 1;
    } else if (sql.substr(i, 2) == "--") {
      size_t j = sql.find('\n', i);
      i = j == std::string_view::npos ? n : j;
    } else if (sql.substr(i, 2) == "/*") {
      size_t j = sql.find("*/", i + 2);
      i = j == std::string_view::npos ? n : j + 2;
    } else if (IdentChar(c)) {
      size_t j = i;
      while (j < n && IdentChar(sql[j])) ++j;
      if (Upper(sql.substr(i, j - i)) == "FROM") {
        size_t k = j;
        while (k < n && std::isspace(static_cast<unsigned char>(sql[k]))) ++k;
        std::string table;
        if (k < n && sql[k] == '"') {
          size_t e = sql.find('"', k + 1);
          table = sql.substr(k, e == std::string_view::npos ? n - k : e - k + 1);
        } else {
          size_t e = k;
          while (e < n && IdentChar(sql[e])) ++e;
          table = sql.substr(k, e - k);
        }
        if (depth <= 0 && !table.empty()) return table;
        if (nested.empty()) nested = table;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return nested;
}

std::string StoredName(std::string_view name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string inner;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      inner.push_back(name[i]);
      if (name[i] == '"' && name[i + 1] == '"') ++i;
    }
    return inner;
  }
  return Upper(name);
}

namespace {
std::string Delimit(const std::string& stored) {
  std::string out = "\"";
  for (char c : stored) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}
}  // namespace

std::string QuoteName(std::string_view name) {
  if (!name.empty() && name.front() == '"') return std::string(name);
  return Delimit(StoredName(name));
}

std::string ColumnOf(const fb::FieldDef& field, const std::string& table_stored) {
  if (!field.base_column.empty()) {
    if (!field.base_table.empty() && field.base_table != table_stored) return {};
    return Delimit(field.base_column);
  }
  std::string table, column;
  SplitOrigin(field.origin.empty() ? field.name : field.origin, table, column);
  if (!table.empty() && StoredName(table) != table_stored) return {};
  return QuoteName(column);
}

bool LocatesRows(const fb::FieldDef& f) {
  if (!(f.flags & fb::pfInWhere)) return false;
  if (f.type == fb::DataType::Blob || f.type == fb::DataType::TextBlob) return false;
  return f.size < 8192;
}

bool Writable(const fb::FieldDef& f) {
  return (f.flags & fb::pfInUpdate) && !(f.flags & fb::pfHidden) && !f.read_only;
}

}  // namespace datasnap
