// Data packets: how fields, values and parameters travel as JSON, both ways.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "platform/datasnap/FieldSettings.h"
#include "platform/transport/RpcServer.h"

namespace datasnap {

using Writer = transport::ResultSink::Writer;

const char* FieldTypeName(fb::DataType type);

// {"Name", "Type", "Size" | "Precision"+"Scale", "Origin", "ProviderFlags", "ReadOnly",
//  "Required", "Hidden", "AutoInc"}
void WriteField(Writer& w, const ProviderField& field);
// The value in the wire form of the field's type; text of fixed strings without trailing blanks.
void WriteValue(Writer& w, const fb::FieldDef& field, const fb::Value& value);
// A text column as WriteValue writes it, from `quoted`: a double quote followed by the UTF-8
// text, which this may change. The caller reuses `quoted` from value to value, so that a row
// costs no allocation.
void WriteQuotedText(transport::ResultSink& out, const fb::FieldDef& field, std::string& quoted);
// {"Name", "DataType", "Size", "Value"}
void WriteParam(Writer& w, const fb::Param& param);

// A JSON value as a value of the given type; throws ArgumentError naming `what` when the JSON is
// of the wrong kind or does not parse (an impossible date, more decimals than `scale`, bad base64,
// text with a NUL character or not representable in the database's code page).
// A decimal also may not have more whole digits than precision - scale (when precision is given).
fb::Value ValueFromJson(const rapidjson::Value& json, fb::DataType type, int scale,
                        const std::string& what, int precision = 0);

}  // namespace datasnap
