// The named-parameter scanner: every ":name" outside literals, quoted identifiers and comments
// becomes one "?", nothing else of the text changes, and the names it reports are those markers.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/firebird/ParamScanner.h"

namespace {

// Prints at most 300 bytes of the detail, then aborts so that the input is kept as a crash.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %.300s\n", what, detail.c_str());
  std::abort();
}

bool IsName(const std::string& n) {
  // Only uppercase names pass: the first character is an uppercase letter or '_', and the rest are
  // uppercase letters, digits, '_' or '$', so "A1$" passes while "a" and "1A" fail.
  if (n.empty() || !(std::isupper(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return std::isupper(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sql(reinterpret_cast<const char*>(data), size);
  fb::ScannedSql s = fb::ScanParams(sql);
  auto questions = [](const std::string& t) { return std::count(t.begin(), t.end(), '?'); };
  // Each marker adds exactly one '?' while the '?' already in the text stay, so "? :A" must become
  // "? ?": 2 = 1 + 1.
  if (questions(s.sql) != questions(sql) + static_cast<long>(s.markers.size()))
    Fail("a marker for something that is not a parameter", s.sql);
  size_t removed = 0;
  for (const std::string& m : s.markers) {
    if (!IsName(m)) Fail("a parameter name that is not a name", m);
    if (std::find(s.names.begin(), s.names.end(), m) == s.names.end())
      Fail("a marker without its name", m);
    removed += m.size();  // ":NAME" became "?"
  }
  // ":AB" (3 characters) becomes "?" (1), shortening the text by 2, the size of "AB"; any other
  // change in length fails.
  if (s.sql.size() + removed != sql.size()) Fail("the text changed beyond its markers", s.sql);
  // Names must be the markers without repeats: each name has a marker and is reported once, while
  // a marker may repeat.
  for (size_t i = 0; i < s.names.size(); ++i) {
    if (std::find(s.markers.begin(), s.markers.end(), s.names[i]) == s.markers.end())
      Fail("a name without a marker", s.names[i]);
    if (std::find(s.names.begin() + static_cast<long>(i) + 1, s.names.end(), s.names[i]) !=
        s.names.end())
      Fail("a name reported twice", s.names[i]);
  }
  return 0;
}
