/*
 * Parses the JSON stored forms built into the server into StoredForm records and finds them by
 * server class. ParseStoredForm checks each key's kind and throws std::runtime_error naming the
 * file at the first problem. StoredForms parses every embedded form once, on first use, and
 * FindStoredForm searches that list in order, returning the first form whose ServerClass matches
 * exactly.
 */
#include "model/provider/Provider.StoredForm.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <stdexcept>

#include "platform/datasnap/DataSetProvider.h"
#include "platform/datasnap/Packet.h"

namespace orvalis {
namespace {

using Json = rapidjson::Value;

[[noreturn]] void Bad(const std::string& file, const std::string& what) {
  throw std::runtime_error("stored form " + file + ": " + what);
}

// A missing or null key counts as absent: it throws when required and yields an empty text
// otherwise; any other kind but string throws. The length comes from the JSON value, so embedded
// NULs are kept.
std::string Text(const std::string& file, const Json& obj, const char* key, bool required = true) {
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd() || it->value.IsNull()) {
    if (required) Bad(file, std::string("missing ") + key);
    return {};
  }
  if (!it->value.IsString()) Bad(file, std::string(key) + " must be a text");
  return {it->value.GetString(), it->value.GetStringLength()};
}

// Only an int value counts; a missing key, a text such as "20" or a number such as 20.5 falls back
// silently.
int Number(const Json& obj, const char* key, int fallback) {
  auto it = obj.FindMember(key);
  return it != obj.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : fallback;
}

// Names match exactly and with case, so "Integer" is refused as unknown.
fb::DataType TypeOf(const std::string& file, const std::string& name) {
  static const std::pair<const char*, fb::DataType> kTypes[] = {
      {"integer", fb::DataType::Integer},
      {"string", fb::DataType::String},
      {"fixedstring", fb::DataType::FixedString},
      {"decimal", fb::DataType::Decimal},
      {"date", fb::DataType::Date},
      {"timestamp", fb::DataType::Timestamp},
      {"boolean", fb::DataType::Boolean},
      {"blob", fb::DataType::Blob}};
  for (auto& [n, t] : kTypes)
    if (name == n) return t;
  Bad(file, "unknown type \"" + name + "\"");
}

}  // namespace

StoredForm ParseStoredForm(const std::string& file, const std::string& json) {
  rapidjson::Document parsed;
  parsed.Parse(json.c_str(), json.size());
  if (parsed.HasParseError())
    Bad(file, std::string("not JSON: ") + rapidjson::GetParseError_En(parsed.GetParseError()));
  // Read through a const view: C++20 finds rapidjson's mutable member iterators ambiguous to
  // compare (each side converts to the const iterator), its const ones are not.
  const Json& doc = parsed;
  if (!doc.IsObject()) Bad(file, "not a JSON object");
  StoredForm form;
  form.File = file;
  form.ServerClass = Text(file, doc, "ServerClass");
  form.Entry = Text(file, doc, "Entry", false);
  form.Getter = Text(file, doc, "Getter", false);
  form.Order = Number(doc, "Order", 0);
  form.ProviderName = Text(file, doc, "ProviderName");
  form.Unit = Text(file, doc, "Unit");
  std::string options = Text(file, doc, "OptionSet");
  using namespace datasnap;
  // Every option set starts from these four flags; "cascading" adds cascade deletes and updates,
  // "base" adds nothing, and any other text is refused.
  form.Options = poAllowMultiRecordUpdates | poAutoRefresh | poAllowCommandText | poUseQuoteChar;
  if (options == "cascading")
    form.Options |= poCascadeDeletes | poCascadeUpdates;
  else if (options != "base")
    Bad(file, "OptionSet must be \"base\" or \"cascading\"");

  auto sql = doc.FindMember("SQL");
  // SQL is required and kept line by line; an empty list passes and gives empty SQL.
  if (sql == doc.MemberEnd() || !sql->value.IsArray()) Bad(file, "SQL must be a list of lines");
  for (const Json& line : sql->value.GetArray()) {
    if (!line.IsString()) Bad(file, "SQL lines must be texts");
    form.SQL.emplace_back(line.GetString(), line.GetStringLength());
  }

  // Params and Fields are optional: absent means none, but present and not a list is an error.
  if (auto params = doc.FindMember("Params"); params != doc.MemberEnd()) {
    if (!params->value.IsArray()) Bad(file, "Params must be a list");
    for (const Json& p : params->value.GetArray()) {
      fb::Param param;
      param.name = Text(file, p, "Name");
      param.type = TypeOf(file, Text(file, p, "Type"));
      param.size = Number(p, "Size", 0);
      param.array_size = Number(p, "ArraySize", 0);
      // Without Value the parameter keeps the default of fb::Param; a conversion error is rethrown
      // with the stored form's file name before its text.
      if (auto v = p.FindMember("Value"); v != p.MemberEnd()) {
        try {
          param.value = datasnap::ValueFromJson(v->value, param.type, 0, param.name);
        } catch (const std::exception& e) {
          Bad(file, e.what());
        }
      }
      form.Params.push_back(std::move(param));
    }
  }

  if (auto fields = doc.FindMember("Fields"); fields != doc.MemberEnd()) {
    if (!fields->value.IsArray()) Bad(file, "Fields must be a list");
    for (const Json& f : fields->value.GetArray()) {
      datasnap::ProviderField field;
      field.name = Text(file, f, "Name");
      field.type = TypeOf(file, Text(file, f, "Type"));
      // String and fixed string fields default to size 20, e.g. a string field without Size gets
      // 20; every other type defaults to 0.
      field.size = Number(
          f, "Size",
          field.type == fb::DataType::String || field.type == fb::DataType::FixedString ? 20 : 0);
      field.precision = Number(f, "Precision", 0);
      field.scale = Number(f, "Scale", 0);
      field.origin = Text(file, f, "Origin", false);
      if (auto flags = f.FindMember("Flags"); flags != f.MemberEnd()) {
        // A Flags key replaces the field's default flags with exactly the listed letters, U, W, K
        // and H combined by OR.
        field.flags = 0;
        for (const Json& flag : flags->value.GetArray()) {
          std::string c = flag.GetString();
          if (c == "U")
            field.flags |= datasnap::pfInUpdate;
          else if (c == "W")
            field.flags |= datasnap::pfInWhere;
          else if (c == "K")
            field.flags |= datasnap::pfInKey;
          else if (c == "H")
            field.flags |= datasnap::pfHidden;
          else
            Bad(file, "unknown flag \"" + c + "\" of " + field.name);
        }
      }
      // AI, RO and RQ set their booleans; a repeated note changes nothing more, and any other note
      // throws.
      if (auto notes = f.FindMember("Notes"); notes != f.MemberEnd()) {
        for (const Json& note : notes->value.GetArray()) {
          std::string n = note.GetString();
          // DV (a default from the database) and CUR (money) change nothing the server does.
          if (n == "AI")
            field.auto_inc = true;
          else if (n == "RO")
            field.read_only = true;
          else if (n == "RQ")
            field.required = true;
          else if (n != "DV" && n != "CUR")
            Bad(file, "unknown note \"" + n + "\" of " + field.name);
        }
      }
      form.Fields.push_back(std::move(field));
    }
  }
  return form;
}

const std::vector<StoredForm>& StoredForms() {
  // Parsed once under static local initialisation; if one form throws, the exception reaches the
  // caller and the next call parses every form again.
  static const std::vector<StoredForm> forms = [] {
    std::vector<StoredForm> out;
    for (const EmbeddedForm& e : EmbeddedForms()) out.push_back(ParseStoredForm(e.file, e.json));
    return out;
  }();
  return forms;
}

const StoredForm* FindStoredForm(std::string_view server_class) {
  // The pointer refers into the static list and stays valid for the rest of the process.
  for (const StoredForm& f : StoredForms())
    if (f.ServerClass == server_class) return &f;
  return nullptr;
}

}  // namespace orvalis
