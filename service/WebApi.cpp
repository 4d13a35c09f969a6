/*
 * Writes the OpenAPI 3.1 description of the web face as one JSON string, streamed through a
 * rapidjson writer held by Doc. Each helper writes keys into whatever object is open at that
 * moment, so the order of calls follows the nesting of the JSON, and every StartObject must meet
 * its EndObject. WebApiDescription writes the fixed paths through Path. Under components/schemas
 * it then writes the shared schemas, a few fixed objects, the RpcRequest union of every method,
 * the two Session methods, and for each published class its Row, Record and Params plus a request
 * and result schema per operation. Operations(c) gives the operations both for the union's
 * references and for the schemas they point at, so every reference has a target.
 */
#include "service/WebApi.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "model/provider/Provider.StoredForm.h"
#include "platform/firebird/Query.h"
#include "platform/datasnap/FieldSettings.h"
#include "service/WebPermissions.h"

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Converts byte by byte through unsigned char, because std::toupper on a negative char is
// undefined. It is used for the case-blind matches of "SENHA" and "TPROVIDERLOGIN".
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The operations a web session may call on a class; AS_Execute is refused there, and so are the
// free query's writes.
std::vector<std::string_view> Operations(std::string_view server_class) {
  // The order is fixed: six operations for most classes, and five for TProviderPesquisaGlobal,
  // which lacks AS_ApplyUpdates. AS_Execute is never listed, so it has no request schema.
  std::vector<std::string_view> ops = {"AS_GetProviderNames", "AS_GetRecords", "AS_GetParams"};
  if (server_class != "TProviderPesquisaGlobal") ops.push_back("AS_ApplyUpdates");
  ops.push_back("AS_RowRequest");
  ops.push_back("AS_DataRequest");
  return ops;
}

// The class name must match exactly, case included. A class without an entry gets no x-permission
// in its operation schemas.
const WebPermission* PermissionOf(std::string_view server_class) {
  for (const auto& p : kWebPermissions)
    if (server_class == p.server_class) return &p;
  return nullptr;
}

// `out` is declared before `w` because the writer is built over it. Members are initialised in
// declaration order, so the buffer must exist when the writer is made.
class Doc {
 public:
  rapidjson::StringBuffer out;
  Writer w{out};

  // The length is passed explicitly because a string_view need not end in a NUL.
  void Key(std::string_view k) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); }
  void Str(std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }
  void KeyStr(std::string_view k, std::string_view s) {
    Key(k);
    Str(s);
  }
  void KeyInt(std::string_view k, int64_t n) {
    Key(k);
    w.Int64(n);
  }
  void KeyBool(std::string_view k, bool b) {
    Key(k);
    w.Bool(b);
  }
  void Ref(std::string_view name) {
    w.StartObject();
    // Writes {"$ref": "#/components/schemas/<name>"}. Every `name` passed here must also be
    // written as a key under components/schemas.
    KeyStr("$ref", "#/components/schemas/" + std::string(name));
    w.EndObject();
  }
  void KeyRef(std::string_view k, std::string_view name) {
    Key(k);
    Ref(name);
  }
  // {"type": [t, "null"]}: every value of a row or parameter may be null.
  void Nullable(std::string_view type) {
    Key("type");
    w.StartArray();
    Str(type);
    Str("null");
    w.EndArray();
  }
  void Type(std::string_view type) { KeyStr("type", type); }
  // Pins a property to one value, for example "jsonrpc": {"const": "2.0"}.
  void Const(std::string_view k, std::string_view value) {
    Key(k);
    w.StartObject();
    KeyStr("const", value);
    w.EndObject();
  }
  // Enum and Required write their key into the object the caller has open; they open no object of
  // their own.
  void Enum(std::initializer_list<std::string_view> values) {
    Key("enum");
    w.StartArray();
    for (auto v : values) Str(v);
    w.EndArray();
  }
  void Required(std::initializer_list<std::string_view> names) {
    Key("required");
    w.StartArray();
    for (auto n : names) Str(n);
    w.EndArray();
  }
};

// The schema keywords of a value of `type`, as the wire carries it. Sizes are `x-size`, not
// maxLength: a stored value longer than its declared size is delivered whole.
void ValueSchema(Doc& d, fb::DataType type, int size, int precision, int scale) {
  using T = fb::DataType;
  // Writes into an object the caller has opened and closed around it. Every case except Unknown
  // allows null alongside its type, and Unknown writes no type at all, so any JSON value passes.
  switch (type) {
    case T::Integer:
      d.Nullable("integer");
      d.KeyStr("format", "int32");
      break;
    case T::BigInt:
      d.Nullable("integer");
      d.KeyStr("format", "int64");
      break;
    case T::String:
    case T::FixedString:
      d.Nullable("string");
      if (size > 0) d.KeyInt("x-size", size);
      if (type == T::FixedString) d.KeyBool("x-fixed", true);
      break;
    case T::Decimal:
      d.Nullable("string");
      // The scale fixes the number of decimal digits. With scale 2 the pattern is
      // ^-?[0-9]+\.[0-9]{2}$, so "12.50" matches and "12.5" does not; a scale of 0 or below allows
      // digits only.
      d.KeyStr("pattern", scale > 0 ? "^-?[0-9]+\\.[0-9]{" + std::to_string(scale) + "}$"
                                    : std::string("^-?[0-9]+$"));
      d.KeyStr("description", "exact decimal as text; a number is accepted in requests");
      if (precision > 0) d.KeyInt("x-precision", precision);
      d.KeyInt("x-scale", scale);
      break;
    case T::Float:
      d.Nullable("number");
      break;
    case T::Date:
      d.Nullable("string");
      d.KeyStr("format", "date");
      break;
    case T::Time:
      d.Nullable("string");
      // Four fractional digits are required, as in "13:05:00.0000".
      d.KeyStr("pattern", "^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{4}$");
      break;
    case T::Timestamp:
      d.Nullable("string");
      // A date, a "T" and then the time with four fractional digits, with no zone.
      d.KeyStr("pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{4}$");
      break;
    case T::Boolean:
      d.Nullable("boolean");
      break;
    case T::Blob:
      d.Nullable("string");
      d.KeyStr("contentEncoding", "base64");
      break;
    case T::TextBlob:
      d.Nullable("string");
      break;
    case T::Unknown:
      d.KeyStr("description", "typed by its value");
      break;
  }
}

// Writes one complete object for a field. A hidden field is marked readOnly even when read_only is
// false, and its flag letters always come in the order U, W, K, H.
void FieldSchema(Doc& d, const datasnap::ProviderField& f) {
  d.w.StartObject();
  ValueSchema(d, f.type, f.size, f.precision, f.scale);
  const bool hidden = f.flags & datasnap::pfHidden;
  if (f.read_only || hidden) d.KeyBool("readOnly", true);
  // Never sent to a browser; a change set may still set it.
  if (Upper(f.name) == "SENHA") d.KeyBool("writeOnly", true);
  d.Key("x-provider-flags");
  d.w.StartArray();
  if (f.flags & datasnap::pfInUpdate) d.Str("U");
  if (f.flags & datasnap::pfInWhere) d.Str("W");
  if (f.flags & datasnap::pfInKey) d.Str("K");
  if (hidden) d.Str("H");
  d.w.EndArray();
  d.KeyBool("x-required", f.required);
  d.KeyBool("x-hidden", hidden);
  d.KeyBool("x-auto-increment", f.auto_inc);
  if (!f.origin.empty()) d.KeyStr("x-origin", f.origin);
  d.w.EndObject();
}

// The schemas of one class: its row (the array Rows carry), its record (field names to values,
// as change sets and row requests carry them) and its declared parameters.
void ClassSchemas(Doc& d, const orvalis::StoredForm* form, const std::string& c) {
  // Only a stored form that lists fields gives typed rows and records. Otherwise Row is any array
  // and Record is any object.
  const bool fields = form && !form->Fields.empty();
  d.Key(c + ".Row");
  d.w.StartObject();
  d.Type("array");
  if (fields) {
    d.KeyStr("description", "values in the order of the fields");
    d.Key("prefixItems");
    d.w.StartArray();
    for (const auto& f : form->Fields) FieldSchema(d, f);
    d.w.EndArray();
    // Together with prefixItems, "items": false refuses any value beyond the listed fields.
    d.KeyBool("items", false);
  } else {
    d.KeyStr("description", "values in the order of Metadata.Fields (the command text decides)");
  }
  d.w.EndObject();

  d.Key(c + ".Record");
  d.w.StartObject();
  d.Type("object");
  if (fields) {
    d.Key("properties");
    d.w.StartObject();
    for (const auto& f : form->Fields) {
      d.Key(f.name);
      FieldSchema(d, f);
    }
    d.w.EndObject();
    // A record that names a field the form does not list fails validation.
    d.KeyBool("additionalProperties", false);
  }
  d.w.EndObject();

  d.Key(c + ".Params");
  d.w.StartObject();
  d.Type("array");
  d.KeyStr("description", "names match without regard to case");
  d.Key("items");
  d.w.StartObject();
  // One alternative per declared parameter, each with its Name pinned by const. A class without
  // declared parameters accepts any ParamValue.
  if (form && !form->Params.empty()) {
    d.Key("oneOf");
    d.w.StartArray();
    for (const auto& p : form->Params) {
      d.w.StartObject();
      d.Type("object");
      d.Key("properties");
      d.w.StartObject();
      d.Const("Name", p.name);
      d.Key("Value");
      d.w.StartObject();
      // A parameter typed by its value gets Unknown, so its Value has no type. Precision and scale
      // are passed as 0.
      ValueSchema(d, p.typed_by_value ? fb::DataType::Unknown : p.type, p.size, 0, 0);
      d.w.EndObject();
      d.w.EndObject();
      d.Required({"Name", "Value"});
      // x-array-size is written only for a positive size.
      if (p.array_size > 0) d.KeyInt("x-array-size", p.array_size);
      d.w.EndObject();
    }
    d.w.EndArray();
  } else {
    d.KeyRef("allOf", "ParamValue");
  }
  d.w.EndObject();
  d.w.EndObject();
}

// {"jsonrpc", "id", "method": "<class>.<op>", "params"} for one operation, and its result.
void OperationSchemas(Doc& d, const orvalis::StoredForm* form, const std::string& c,
                      std::string_view op) {
  // The key is "<class>.<operation>", which is the same string as the request's "method" const.
  const std::string method = c + "." + std::string(op);
  // Without a stored form the provider is unknown, and ProviderName is then any string rather than
  // a const.
  const std::string provider = form ? form->ProviderName : "";
  const WebPermission* permission = PermissionOf(c);
  d.Key(method);
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Const("jsonrpc", "2.0");
  d.KeyRef("id", "RpcId");
  d.Const("method", method);
  d.Key("params");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  if (op != "AS_GetProviderNames") {
    if (provider.empty()) {
      d.Key("ProviderName");
      d.w.StartObject();
      d.Type("string");
      d.w.EndObject();
    } else {
      d.Const("ProviderName", provider);
    }
    d.Key("OwnerData");
    d.w.StartObject();
    d.w.EndObject();
  }
  // Count and MaxErrors both allow -1 as their smallest value and use it as their default.
  if (op == "AS_GetRecords") {
    d.Key("Count");
    d.w.StartObject();
    d.Type("integer");
    d.KeyInt("minimum", -1);
    d.KeyInt("default", -1);
    d.w.EndObject();
    d.Key("Options");
    d.w.StartObject();
    d.Type("array");
    d.Key("items");
    d.w.StartObject();
    d.Enum({"MetaData", "Reset"});
    d.w.EndObject();
    d.w.EndObject();
    // Only the free-query class takes a CommandText.
    if (c == "TProviderPesquisaGlobal") {
      d.Key("CommandText");
      d.w.StartObject();
      d.Type("string");
      d.KeyStr("description", "a query, run in a read-only transaction");
      d.w.EndObject();
    }
    d.KeyRef("Params", c + ".Params");
  } else if (op == "AS_ApplyUpdates") {
    // The $ref to Delta and the sibling "properties" both apply, so this class's Record also
    // constrains each row's Old and New.
    d.Key("Delta");
    d.w.StartObject();
    d.KeyStr("$ref", "#/components/schemas/Delta");
    d.Key("properties");
    d.w.StartObject();
    d.Key("Rows");
    d.w.StartObject();
    d.Key("items");
    d.w.StartObject();
    d.Key("properties");
    d.w.StartObject();
    d.KeyRef("Old", c + ".Record");
    d.KeyRef("New", c + ".Record");
    d.w.EndObject();
    d.w.EndObject();
    d.w.EndObject();
    d.w.EndObject();
    d.w.EndObject();
    d.Key("MaxErrors");
    d.w.StartObject();
    d.Type("integer");
    d.KeyInt("minimum", -1);
    d.KeyInt("default", -1);
    d.w.EndObject();
  } else if (op == "AS_RowRequest") {
    d.KeyRef("Row", c + ".Record");
    d.Key("RequestType");
    d.w.StartObject();
    d.Type("array");
    d.w.EndObject();
  } else if (op == "AS_DataRequest") {
    d.Key("Data");
    d.w.StartObject();
    d.w.EndObject();
  }
  d.w.EndObject();
  if (op != "AS_GetProviderNames") d.Required({"ProviderName"});
  d.w.EndObject();
  d.w.EndObject();
  // Only "jsonrpc" and "method" are required; leaving out "id" makes the request a notification,
  // as RpcId describes.
  d.Required({"jsonrpc", "method"});
  d.KeyRef("x-result", method + ".Result");
  // For AS_ApplyUpdates the flag is written whenever the class has an entry. For the other
  // operations it is written only when the entry's `reads` is true.
  if (permission && (op == "AS_ApplyUpdates" || permission->reads))
    d.KeyStr("x-permission", permission->flag);
  d.w.EndObject();

  // The name matches the x-result reference written above, so each method links to its own result.
  d.Key(method + ".Result");
  d.w.StartObject();
  // When the provider is known, every item of the array is pinned to its name.
  if (op == "AS_GetProviderNames") {
    d.Type("array");
    if (!provider.empty()) {
      d.Key("items");
      d.w.StartObject();
      d.KeyStr("const", provider);
      d.w.EndObject();
    }
  } else if (op == "AS_DataRequest") {
    // AS_DataRequest answers with null.
    d.Type("null");
  } else {
    d.Type("object");
    d.Key("properties");
    d.w.StartObject();
    // AS_GetRecords and AS_RowRequest share the Data shape; only AS_GetRecords adds RecsOut.
    if (op == "AS_GetRecords" || op == "AS_RowRequest") {
      if (op == "AS_GetRecords") {
        d.Key("RecsOut");
        d.w.StartObject();
        d.Type("integer");
        d.w.EndObject();
      }
      d.Key("Data");
      d.w.StartObject();
      d.Type("object");
      d.Key("properties");
      d.w.StartObject();
      d.KeyRef("Metadata", "Metadata");
      d.Key("Rows");
      d.w.StartObject();
      d.Type("array");
      // Each row refers to this class's Row schema, so its values follow the form's field order.
      d.KeyRef("items", c + ".Row");
      d.w.EndObject();
      d.w.EndObject();
      d.Required({"Rows"});
      d.w.EndObject();
    } else if (op == "AS_GetParams") {
      d.Key("Params");
      d.w.StartObject();
      d.Type("array");
      d.KeyRef("items", "ParamDescription");
      d.w.EndObject();
    } else if (op == "AS_ApplyUpdates") {
      d.Key("ErrorCount");
      d.w.StartObject();
      d.Type("integer");
      d.w.EndObject();
      d.KeyRef("Errors", "ApplyErrors");
      d.KeyRef("Inserted", "Inserted");
    }
    // OwnerData appears in every result that is an object.
    d.Key("OwnerData");
    d.w.StartObject();
    d.w.EndObject();
    d.w.EndObject();
  }
  d.w.EndObject();
}

// Session.ApplyUpdates: change sets of several classes in one transaction; a value may be a
// {"$key": [set, row, field]} link to a key generated by an earlier set's insert.
constexpr const char* kSessionApply = "Session.ApplyUpdates";

// Writes Inserted, KeyLink, the request schema and its result. Inserted is also referenced by
// every class's AS_ApplyUpdates result, so these are always written, even when no class is
// published.
void SessionApplySchemas(Doc& d) {
  d.Key("Inserted");
  d.w.StartObject();
  d.Type("array");
  // Index is the row's position in its set, and Keys maps key fields to the values the database
  // generated.
  d.KeyStr("description", "the keys the database generated for each inserted row, in row order");
  d.Key("items");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Index");
  d.w.StartObject();
  d.Type("integer");
  d.w.EndObject();
  d.Key("Keys");
  d.w.StartObject();
  d.Type("object");
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"Index", "Keys"});
  d.w.EndObject();
  d.w.EndObject();

  d.Key("KeyLink");
  d.w.StartObject();
  d.Type("object");
  d.KeyStr(
      "description",
      "in a later set's value: the key generated for row rowIndex of set setIndex (an insert)");
  d.Key("properties");
  d.w.StartObject();
  d.Key("$key");
  d.w.StartObject();
  d.Type("array");
  d.KeyStr("description", "[setIndex, rowIndex, field]");
  // Exactly three items: set index, row index and field name.
  d.KeyInt("minItems", 3);
  d.KeyInt("maxItems", 3);
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"$key"});
  d.w.EndObject();

  d.Key(kSessionApply);
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Const("jsonrpc", "2.0");
  d.KeyRef("id", "RpcId");
  d.Const("method", kSessionApply);
  d.Key("params");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Sets");
  d.w.StartObject();
  d.Type("array");
  // A request must carry at least one set.
  d.KeyInt("minItems", 1);
  d.Key("items");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("ServerClass");
  d.w.StartObject();
  d.Type("string");
  d.w.EndObject();
  d.Key("ProviderName");
  d.w.StartObject();
  d.Type("string");
  d.w.EndObject();
  d.KeyRef("Delta", "Delta");
  d.w.EndObject();
  d.Required({"ServerClass", "ProviderName", "Delta"});
  d.w.EndObject();
  d.w.EndObject();
  d.Key("MaxErrors");
  d.w.StartObject();
  d.Type("integer");
  d.KeyInt("minimum", -1);
  // The default here is 0, while a single class's AS_ApplyUpdates defaults MaxErrors to -1.
  d.KeyInt("default", 0);
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"Sets"});
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"jsonrpc", "method"});
  d.KeyRef("x-result", std::string(kSessionApply) + ".Result");
  // Holds text rather than one flag, because each set is checked against the flag of its own
  // class.
  d.KeyStr("x-permission", "each set's own class's AS_ApplyUpdates flag");
  d.w.EndObject();

  // The result gives a total ErrorCount plus one entry per set, holding that set's errors and
  // inserted keys.
  d.Key(std::string(kSessionApply) + ".Result");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("ErrorCount");
  d.w.StartObject();
  d.Type("integer");
  d.w.EndObject();
  d.Key("Sets");
  d.w.StartObject();
  d.Type("array");
  d.Key("items");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("ErrorCount");
  d.w.StartObject();
  d.Type("integer");
  d.w.EndObject();
  d.KeyRef("Errors", "ApplyErrors");
  d.KeyRef("Inserted", "Inserted");
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
}

// Session.History: the audit rows of one row or of one user, newest first, a page at a time.
constexpr const char* kSessionHistory = "Session.History";

void SessionHistorySchemas(Doc& d) {
  // Writes `name`: {"type": `type`} into the open object.
  auto typed = [&](std::string_view name, std::string_view type) {
    d.Key(name);
    d.w.StartObject();
    d.Type(type);
    d.w.EndObject();
  };
  d.Key(kSessionHistory);
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Const("jsonrpc", "2.0");
  d.KeyRef("id", "RpcId");
  d.Const("method", kSessionHistory);
  d.Key("params");
  d.w.StartObject();
  d.Type("object");
  // No parameter is required, so the description names which combinations select a history.
  d.KeyStr("description", "Table (or ServerClass) and Key: one row's history; User: one user's");
  d.Key("properties");
  d.w.StartObject();
  typed("Table", "string");
  typed("ServerClass", "string");
  typed("Key", "object");
  typed("User", "string");
  d.Key("Page");
  d.w.StartObject();
  d.Type("integer");
  d.KeyInt("minimum", 0);
  d.KeyInt("default", 0);
  d.w.EndObject();
  d.Key("PageSize");
  d.w.StartObject();
  d.Type("integer");
  d.KeyInt("minimum", 1);
  // Pages count from 0, and a page holds 1 to 500 rows, 50 by default.
  d.KeyInt("maximum", 500);
  d.KeyInt("default", 50);
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"jsonrpc", "method"});
  d.KeyRef("x-result", std::string(kSessionHistory) + ".Result");
  d.KeyStr("x-permission", "CONF_GERAIS");
  d.w.EndObject();

  d.Key(std::string(kSessionHistory) + ".Result");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Rows");
  d.w.StartObject();
  d.Type("array");
  d.Key("items");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  for (auto k : {"Time", "Face", "User", "Session", "ServerClass", "Table", "Kind"})
    typed(k, "string");
  // Key, Old and New have empty schemas, so any JSON value is accepted.
  for (auto k : {"Key", "Old", "New"}) {
    d.Key(k);
    d.w.StartObject();
    d.w.EndObject();
  }
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  typed("More", "boolean");
  d.w.EndObject();
  d.w.EndObject();
}

// The schemas every class shares: the JSON-RPC envelope, errors, parameters, field
// descriptions and change sets.
void CommonSchemas(Doc& d) {
  // An id may be a number, a string or null.
  d.Key("RpcId");
  d.w.StartObject();
  d.Key("type");
  d.w.StartArray();
  for (auto t : {"integer", "number", "string", "null"}) d.Str(t);
  d.w.EndArray();
  d.KeyStr("description", "left out: a notification, answered by nothing (204 on /api/rpc)");
  d.w.EndObject();

  d.Key("RpcError");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("code");
  d.w.StartObject();
  d.Type("integer");
  d.KeyStr("description",
           "-32700 unreadable JSON, -32600 not a request, -32601 unknown class or operation, "
           "-32602 bad arguments, -32000 the request failed (the database's message), -32001 "
           "login required, -32003 refused on the web face (a permission flag, the login class, "
           "AS_Execute, a command text outside the free query)");
  d.Key("enum");
  d.w.StartArray();
  // The codes come in the same order as the description above.
  for (int code : {-32700, -32600, -32601, -32602, -32000, -32001, -32003}) d.w.Int(code);
  d.w.EndArray();
  d.w.EndObject();
  d.Key("message");
  d.w.StartObject();
  d.Type("string");
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"code", "message"});
  d.w.EndObject();

  d.Key("RpcReply");
  d.w.StartObject();
  d.Type("object");
  d.KeyStr("description",
           "the result's schema is the x-result of the request's method; a big one comes in "
           "WebSocket fragments or HTTP chunks");
  d.Key("properties");
  d.w.StartObject();
  d.Const("jsonrpc", "2.0");
  d.KeyRef("id", "RpcId");
  d.Key("result");
  d.w.StartObject();
  // An empty schema accepts any result; the method's x-result gives its real shape.
  d.w.EndObject();
  d.KeyRef("error", "RpcError");
  d.w.EndObject();
  // Neither "result" nor "error" is required; only "jsonrpc" and "id" are.
  d.Required({"jsonrpc", "id"});
  d.w.EndObject();

  d.Key("ErrorBody");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("error");
  d.w.StartObject();
  d.Type("string");
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();

  d.Key("ParamValue");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Name");
  d.w.StartObject();
  d.Type("string");
  d.w.EndObject();
  d.Key("Value");
  // An empty schema: a parameter's value may be any JSON value.
  d.w.StartObject();
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"Name", "Value"});
  d.w.EndObject();

  d.Key("ParamDescription");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  for (auto k : {"Name", "DataType"}) {
    d.Key(k);
    d.w.StartObject();
    d.Type("string");
    d.w.EndObject();
  }
  for (auto k : {"Size", "ArraySize"}) {
    d.Key(k);
    d.w.StartObject();
    d.Type("integer");
    d.w.EndObject();
  }
  d.Key("Value");
  d.w.StartObject();
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();

  d.Key("FieldDescription");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  for (auto k : {"Name", "Origin"}) {
    d.Key(k);
    d.w.StartObject();
    d.Type("string");
    d.w.EndObject();
  }
  d.Key("Type");
  d.w.StartObject();
  d.Enum({"integer", "string", "fixedstring", "decimal", "float", "date", "time", "timestamp",
          "boolean", "blob", "memo"});
  d.w.EndObject();
  for (auto k : {"Size", "Precision", "Scale"}) {
    d.Key(k);
    d.w.StartObject();
    d.Type("integer");
    d.w.EndObject();
  }
  d.Key("ProviderFlags");
  d.w.StartObject();
  d.Type("array");
  d.Key("items");
  d.w.StartObject();
  // The same letters that FieldSchema writes in x-provider-flags.
  d.Enum({"U", "W", "K", "H"});
  d.w.EndObject();
  d.w.EndObject();
  for (auto k : {"ReadOnly", "Required", "Hidden", "AutoInc"}) {
    d.Key(k);
    d.w.StartObject();
    d.Type("boolean");
    d.w.EndObject();
  }
  d.w.EndObject();
  d.Required({"Name", "Type"});
  d.w.EndObject();

  d.Key("Metadata");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Fields");
  d.w.StartObject();
  d.Type("array");
  d.KeyRef("items", "FieldDescription");
  d.w.EndObject();
  d.Key("Options");
  d.w.StartObject();
  d.Type("array");
  d.Key("items");
  d.w.StartObject();
  d.Enum({"CascadeDeletes", "CascadeUpdates"});
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();

  d.Key("Delta");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("TableName");
  d.w.StartObject();
  d.Type("string");
  d.KeyStr("description", "only the provider's own update table");
  d.w.EndObject();
  d.Key("Rows");
  d.w.StartObject();
  d.Type("array");
  d.Key("items");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Kind");
  d.w.StartObject();
  d.Enum({"insert", "modify", "delete"});
  d.w.EndObject();
  for (auto k : {"Old", "New"}) {
    d.Key(k);
    d.w.StartObject();
    d.Type("object");
    d.w.EndObject();
  }
  d.w.EndObject();
  // Only Kind is required in a row; Old and New are optional objects.
  d.Required({"Kind"});
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.Required({"Rows"});
  d.w.EndObject();

  d.Key("ApplyErrors");
  d.w.StartObject();
  d.Key("type");
  d.w.StartArray();
  d.Str("object");
  d.Str("null");
  d.w.EndArray();
  // The whole ApplyErrors value may be null, not only its members.
  d.KeyStr("description", "null when every row was applied");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Rows");
  d.w.StartObject();
  d.Type("array");
  d.Key("items");
  d.w.StartObject();
  d.Type("object");
  d.Key("properties");
  d.w.StartObject();
  d.Key("Index");
  d.w.StartObject();
  d.Type("integer");
  d.w.EndObject();
  d.Key("Kind");
  d.w.StartObject();
  d.Enum({"insert", "modify", "delete"});
  d.w.EndObject();
  d.Key("Message");
  d.w.StartObject();
  d.Type("string");
  d.w.EndObject();
  for (auto k : {"Old", "New"}) {
    d.Key(k);
    d.w.StartObject();
    d.Type("object");
    d.w.EndObject();
  }
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
}

// One path and verb. `body` names the request body's schema (JSON); `responses` is a list of
// status, description and (optional) JSON schema name.
struct Answer {
  const char* status;
  const char* description;
  // Path reads this as follows: a value beginning with "text/" is used as a content type, and any
  // other value as a schema name served as application/json.
  std::string schema;  // empty: none; "text/...": that content type, no schema
};

// Writes the path as a key with one verb under it, so each call must use a different path. The
// call must come while "paths" is the open object.
void Path(Doc& d, const char* path, const char* verb, const char* operation_id,
          const std::string& summary, bool session, const std::string& body,
          std::initializer_list<Answer> answers,
          const std::function<void(Doc&)>& parameters = nullptr) {
  d.Key(path);
  d.w.StartObject();
  d.Key(verb);
  d.w.StartObject();
  d.KeyStr("operationId", operation_id);
  d.KeyStr("summary", summary);
  // Adds a requirement on the "session" scheme, with no scopes. The scheme is defined under
  // components/securitySchemes as the orvalis_session cookie.
  if (session) {
    d.Key("security");
    d.w.StartArray();
    d.w.StartObject();
    d.Key("session");
    d.w.StartArray();
    d.w.EndArray();
    d.w.EndObject();
    d.w.EndArray();
  }
  // The callback writes at the current point and must write the "parameters" key itself, as the
  // export path does.
  if (parameters) parameters(d);
  if (!body.empty()) {
    d.Key("requestBody");
    d.w.StartObject();
    d.KeyBool("required", true);
    d.Key("content");
    d.w.StartObject();
    d.Key("application/json");
    d.w.StartObject();
    // The request body is always marked required and refers to the named schema.
    d.KeyRef("schema", body);
    d.w.EndObject();
    d.w.EndObject();
    d.w.EndObject();
  }
  d.Key("responses");
  d.w.StartObject();
  for (const Answer& a : answers) {
    d.Key(a.status);
    d.w.StartObject();
    d.KeyStr("description", a.description);
    if (!a.schema.empty()) {
      d.Key("content");
      d.w.StartObject();
      // A text type gets an empty media object. An empty `schema` writes no content at all.
      if (a.schema.rfind("text/", 0) == 0) {
        d.Key(a.schema);
        d.w.StartObject();
        d.w.EndObject();
      } else {
        d.Key("application/json");
        d.w.StartObject();
        d.KeyRef("schema", a.schema);
        d.w.EndObject();
      }
      d.w.EndObject();
    }
    d.w.EndObject();
  }
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();
}

}  // namespace

// `published` lists the server classes to describe. `backup_path` adds the /api/backup path.
std::string WebApiDescription(const std::vector<std::string>& published, bool backup_path) {
  std::vector<std::string> classes;
  // The login class is matched without regard to case and is left out everywhere: no union entry,
  // no schemas and no x-server-classes entry.
  for (const auto& c : published)
    if (Upper(c) != "TPROVIDERLOGIN") classes.push_back(c);

  Doc d;
  d.w.StartObject();
  d.KeyStr("openapi", "3.1.0");
  d.Key("info");
  d.w.StartObject();
  d.KeyStr("title", "OrvalisServidor");
  d.KeyStr("version", "1");
  d.KeyStr("description",
           "JSON-RPC 2.0 over POST /api/rpc or the WebSocket /api/ws: components/schemas holds "
           "one request schema per method (\"<ServerClass>.<Operation>\", x-result its result, "
           "x-permission the flag it needs) and per server class its Row, Record and Params.");
  d.w.EndObject();

  d.Key("paths");
  d.w.StartObject();
  Path(d, "/api/login", "post", "login",
       "Logs in; the reply sets the cookie orvalis_session. Refused attempts from an address "
       "wait twice as long each, 1 s up to 60 s",
       false, "LoginRequest",
       {{"200", "the user without SENHA and its permission flags", "LoginReply"},
        {"401", "user or password refused", "ErrorBody"},
        {"429", "too many sessions from this address", "ErrorBody"}});
  Path(d, "/api/logout", "post", "logout", "Ends the session, its modules and attachments", true,
       "", {{"200", "ended", ""}, {"403", "foreign origin", "ErrorBody"}});
  Path(d, "/api/rpc", "post", "rpc",
       "One JSON-RPC 2.0 request; the method's schema is in components/schemas", true, "RpcRequest",
       {{"200", "the reply (chunked when big)", "RpcReply"},
        {"204", "a notification: no reply", ""},
        {"401", "login required", "ErrorBody"},
        {"403", "foreign origin", "ErrorBody"},
        {"415", "Content-Type must be application/json", "ErrorBody"}});
  Path(d, "/api/ws", "get", "websocket",
       "WebSocket upgrade (same Origin only): each text message one JSON-RPC 2.0 request "
       "(components/schemas/RpcRequest), answered in order with an RpcReply; between replies "
       "the server sends Session.Changed notifications (no id; params Table, Kind, Keys, and "
       "All: true for refresh everything) when another session commits to a table a module of "
       "this session reads",
       true, "",
       {{"101", "switching protocols", ""},
        {"401", "login required", ""},
        {"403", "foreign origin", ""}});
  Path(d, "/api/export", "get", "export",
       "CSV of one server class's read (the read's permission rules): a UTF-8 byte order mark, "
       "';' between cells, CRLF after rows, a header row of field names; SENHA left out",
       true, "",
       {{"200", "the rows, chunked", "text/csv"},
        {"400", "bad arguments", "ErrorBody"},
        {"401", "login required", "ErrorBody"},
        {"403", "refused: error -32003", "RpcReply"},
        {"404", "unknown class", "ErrorBody"}},
       [](Doc& d) {
         d.Key("parameters");
         d.w.StartArray();
         // All three are query parameters typed as strings; only "class" is required.
         for (auto [name, required, text] :
              {std::tuple{"class", true, "the server class"},
               std::tuple{"params", false, "JSON object {\"NAME\": value}: the read's parameters"},
               std::tuple{"sql", false, "TProviderPesquisaGlobal only: its query, read-only"}}) {
           d.w.StartObject();
           d.KeyStr("name", name);
           d.KeyStr("in", "query");
           d.KeyBool("required", required);
           d.KeyStr("description", text);
           d.Key("schema");
           d.w.StartObject();
           d.Type("string");
           d.w.EndObject();
           d.w.EndObject();
         }
         d.w.EndArray();
       });
  Path(d, "/api/status", "get", "status",
       "The server's state (flag CONF_GERAIS): sessions, tcp_sessions, minutes, "
       "database_attachments, change_sets, log",
       true, "",
       {{"200", "the state", "Status"},
        {"401", "login required", "ErrorBody"},
        {"403", "refused: error -32003", "RpcReply"}});
  // /api/backup is described only when the caller says it is served.
  if (backup_path)
    Path(d, "/api/backup", "post", "backup",
         "Makes a backup now (flag CONF_GERAIS; body {}); answers once it is written and proven",
         true, "Empty",
         {{"200", "written and proven", "BackupReply"},
          {"401", "login required", "ErrorBody"},
          {"403", "refused: error -32003", "RpcReply"},
          {"409", "another backup runs: {\"Running\": start}", "Running"},
          {"500", "failed: {\"Error\": cause}", "BackupError"}});
  Path(d, "/api/openapi.json", "get", "description", "This description", false, "",
       {{"200", "OpenAPI 3.1", ""}});
  Path(d, "/healthz", "get", "healthz", "The process serves", false, "",
       {{"200", "serving", "text/plain"}});
  Path(d, "/readyz", "get", "readyz", "A new database attachment answers a select within 2 s",
       false, "", {{"200", "ready", "text/plain"}, {"503", "not ready, and why", "text/plain"}});
  Path(d, "/metrics", "get", "metrics", "Prometheus text format (addresses in [WEB] MetricsFrom)",
       false, "", {{"200", "the figures", "text/plain"}, {"403", "address not allowed", ""}});
  d.w.EndObject();

  d.Key("components");
  d.w.StartObject();
  d.Key("securitySchemes");
  d.w.StartObject();
  d.Key("session");
  d.w.StartObject();
  d.KeyStr("type", "apiKey");
  d.KeyStr("in", "cookie");
  d.KeyStr("name", "orvalis_session");
  d.w.EndObject();
  d.w.EndObject();

  d.Key("schemas");
  d.w.StartObject();
  CommonSchemas(d);
  // Writes a plain object schema. A member with an empty type string gets an empty schema, so
  // Status's database_attachments accepts any value.
  auto object = [&d](const char* name,
                     std::initializer_list<std::pair<const char*, const char*>> members) {
    d.Key(name);
    d.w.StartObject();
    d.Type("object");
    d.Key("properties");
    d.w.StartObject();
    for (auto [key, type] : members) {
      d.Key(key);
      d.w.StartObject();
      if (*type) d.Type(type);
      d.w.EndObject();
    }
    d.w.EndObject();
    d.w.EndObject();
  };
  object("LoginRequest", {{"user", "string"}, {"password", "string"}});
  object("LoginReply", {{"user", "object"}, {"permissions", "object"}});
  object("Empty", {});
  object("Status", {{"sessions", "array"},
                    {"tcp_sessions", "integer"},
                    {"minutes", "array"},
                    {"database_attachments", ""},
                    {"change_sets", "object"},
                    {"log", "array"}});
  object("BackupReply", {{"File", "string"},
                         {"Bytes", "integer"},
                         {"Seconds", "number"},
                         {"Verified", "boolean"},
                         {"Tables", "object"}});
  object("Running", {{"Running", "string"}});
  object("BackupError", {{"Error", "string"}});

  // The oneOf and the discriminator's mapping come from the same loops over Operations(c), so the
  // two list the same methods. A method string selects its schema directly.
  d.Key("RpcRequest");
  d.w.StartObject();
  d.Key("oneOf");
  d.w.StartArray();
  for (const auto& c : classes)
    for (auto op : Operations(c)) d.Ref(c + "." + std::string(op));
  d.Ref(kSessionApply);
  d.Ref(kSessionHistory);
  d.w.EndArray();
  d.Key("discriminator");
  d.w.StartObject();
  d.KeyStr("propertyName", "method");
  d.Key("mapping");
  d.w.StartObject();
  for (const auto& c : classes)
    for (auto op : Operations(c)) {
      std::string method = c + "." + std::string(op);
      d.KeyStr(method, "#/components/schemas/" + method);
    }
  d.KeyStr(kSessionApply, std::string("#/components/schemas/") + kSessionApply);
  d.KeyStr(kSessionHistory, std::string("#/components/schemas/") + kSessionHistory);
  d.w.EndObject();
  d.w.EndObject();
  d.w.EndObject();

  // The order of keys does not matter to $ref; what matters is that every name referenced is
  // written somewhere in this object.
  SessionApplySchemas(d);
  SessionHistorySchemas(d);
  for (const auto& c : classes) {
    // The form may be null; ClassSchemas and OperationSchemas both check for it and fall back to
    // untyped schemas.
    const orvalis::StoredForm* form = orvalis::FindStoredForm(c);
    ClassSchemas(d, form, c);
    for (auto op : Operations(c)) OperationSchemas(d, form, c, op);
  }
  d.w.EndObject();
  d.w.EndObject();

  // A top-level extension listing the described classes, in the order `published` gives them,
  // without the login class.
  d.Key("x-server-classes");
  d.w.StartArray();
  for (const auto& c : classes) d.Str(c);
  d.w.EndArray();
  d.w.EndObject();
  // The size is passed along with the data, so the copy does not depend on a terminating NUL.
  return std::string(d.out.GetString(), d.out.GetSize());
}
