// The wire text forms of Value.h's FormatDecimal, FormatDate, FormatTime and FormatTimestamp,
// written into the caller's buffer: for a writer of many values, which should not allocate a
// string for each.
#pragma once

#include <cstddef>

#include "platform/firebird/Value.h"

namespace fb {

// `out` has room for kFormattedMax characters; each returns the end of what it wrote.
// WriteDecimal returns nullptr for a scale past 64, which only FormatDecimal writes.
constexpr size_t kFormattedMax = 128;
char* WriteDecimal(char* out, const Decimal& d);
char* WriteDate(char* out, const Date& d);
char* WriteTime(char* out, const Time& t);
char* WriteTimestamp(char* out, const Timestamp& ts);

}  // namespace fb
