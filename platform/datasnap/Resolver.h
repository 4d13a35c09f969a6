// Turns a change set's rows into statements against one table (update mode where-all).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/firebird/Query.h"

namespace datasnap {

// The first table named after FROM in a SQL text, as written ("" when there is none).
std::string UpdateTableOf(std::string_view sql);

// A name as a delimited identifier that the database finds: a name already in double quotes
// is used unchanged; any other is folded to upper case, as the database stores undelimited
// names, and quoted.
std::string QuoteName(std::string_view name);
// The stored form of a name (upper case unless delimited), without quotes.
std::string StoredName(std::string_view name);

// The column a field writes and locates by, as a delimited identifier, or "" when the field
// belongs to another table than `table_stored` (a joined column of a free query).
std::string ColumnOf(const fb::FieldDef& field, const std::string& table_stored);

// Whether the field locates rows under where-all: flagged W, not a blob, under 8192 bytes.
bool LocatesRows(const fb::FieldDef& field);
// Whether the field's new value is written: flagged U and neither read-only nor hidden.
bool Writable(const fb::FieldDef& field);

}  // namespace datasnap
