#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb {

// A SQL text with its named parameters (":name") replaced by positional markers.
struct ScannedSql {
  std::string sql;                   // the text the database prepares
  std::vector<std::string> markers;  // parameter name (upper case) of each "?", in order
  std::vector<size_t> offsets;       // where each "?" stands in sql
  std::vector<std::string> names;    // distinct names (upper case), in order of first use
};

// ":name" inside string literals, quoted identifiers and comments is left alone.
ScannedSql ScanParams(std::string_view sql);

}  // namespace fb
