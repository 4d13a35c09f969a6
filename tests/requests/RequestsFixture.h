// Reading and applying through the request providers, as a client does: values by field name,
// old values taken whole from what was read.
#pragma once

#include <rapidjson/document.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/ServerFixture.h"
#include "tests/support/Generator.h"

namespace requests_testing {

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// Every provider of the subsystem follows the rule TProviderX -> DS_ProviderX.
inline std::string ProviderOf(const std::string& server_class) {
  return "DS_" + server_class.substr(1);
}

// One parameter of a read: a name and its value as JSON text ("null", "7", "\"a%\"").
struct P {
  std::string name, json;
};

inline std::string ParamList(const std::vector<P>& params) {
  std::string out = "[";
  for (const P& p : params)
    out += (out.size() > 1 ? "," : "") + std::string("{\"Name\":") + Quote(p.name) +
           ",\"Value\":" + p.json + "}";
  return out + "]";
}

inline std::string Null() { return "null"; }
inline std::string Text(const std::string& s) { return Quote(s); }

// A read result with its field names, as a client holds it.
class Read {
 public:
  explicit Read(rapidjson::Document doc) : doc_(std::move(doc)) {
    const auto& fields = doc_["Data"]["Metadata"]["Fields"];
    for (rapidjson::SizeType i = 0; i < fields.Size(); ++i)
      names_.emplace_back(fields[i]["Name"].GetString());
  }
  size_t Size() const { return doc_["Data"]["Rows"].Size(); }
  const std::vector<std::string>& Names() const { return names_; }
  const rapidjson::Value& Field(const std::string& name) const {
    return doc_["Data"]["Metadata"]["Fields"][Index(name)];
  }
  const rapidjson::Value& Cell(size_t row, const std::string& name) const {
    return doc_["Data"]["Rows"][static_cast<rapidjson::SizeType>(row)][Index(name)];
  }
  std::string At(size_t row, const std::string& name) const {
    const rapidjson::Value& v = Cell(row, name);
    return v.IsNull() ? "<null>" : v.IsString() ? v.GetString() : JsonText(v);
  }
  // The named columns of every row, as text.
  Rows Pick(const std::vector<std::string>& names) const {
    Rows out;
    for (size_t r = 0; r < Size(); ++r) {
      std::vector<std::string> row;
      for (const auto& n : names) row.push_back(At(r, n));
      out.push_back(std::move(row));
    }
    return out;
  }
  Lines Column(const std::string& name) const {
    Lines out;
    for (size_t r = 0; r < Size(); ++r) out.push_back(At(r, name));
    return out;
  }
  // The first row whose field holds the given text; -1 when none does.
  int Find(const std::string& name, const std::string& text) const {
    for (size_t r = 0; r < Size(); ++r)
      if (At(r, name) == text) return static_cast<int>(r);
    return -1;
  }
  // The row as a JSON object of every field: what a client sends as Old, or as Row.
  std::string Object(size_t row, const std::vector<std::string>& leave_out = {}) const {
    std::string out = "{";
    for (const auto& n : names_) {
      bool skip = false;
      for (const auto& l : leave_out) skip = skip || l == n;
      if (skip) continue;
      out += (out.size() > 1 ? "," : "") + Quote(n) + ":" + JsonText(Cell(row, n));
    }
    return out + "}";
  }
  const rapidjson::Document& Doc() const { return doc_; }

 private:
  rapidjson::SizeType Index(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return static_cast<rapidjson::SizeType>(i);
    throw std::runtime_error("no field " + name);
  }
  rapidjson::Document doc_;
  std::vector<std::string> names_;
};

class RequestsTest : public ServerTest {
 protected:
  // All rows, with the field descriptions; the parameters not named keep their values.
  static Read ReadAll(RpcClient& c, const std::string& cls, const std::vector<P>& params = {}) {
    return Read(
        c.Result(cls + ".AS_GetRecords",
                 Args(ProviderOf(cls),
                      "\"Count\":-1,\"Options\":[\"MetaData\"],\"Params\":" + ParamList(params))));
  }
  static rapidjson::Document Apply(RpcClient& c, const std::string& cls, const std::string& rows,
                                   int max_errors = 0) {
    return c.Result(cls + ".AS_ApplyUpdates",
                    Args(ProviderOf(cls), "\"Delta\":{\"Rows\":[" + rows +
                                              "]},\"MaxErrors\":" + std::to_string(max_errors)));
  }
  static std::string Insert(const std::string& new_values) {
    return "{\"Kind\":\"insert\",\"New\":" + new_values + "}";
  }
  static std::string Modify(const std::string& old_values, const std::string& new_values) {
    return "{\"Kind\":\"modify\",\"Old\":" + old_values + ",\"New\":" + new_values + "}";
  }
  static std::string Delete(const std::string& old_values) {
    return "{\"Kind\":\"delete\",\"Old\":" + old_values + "}";
  }
  // The message of each failed row; empty when every row was applied.
  static Lines Failures(const rapidjson::Document& reply) {
    Lines out;
    if (reply["Errors"].IsNull()) return out;
    for (const auto& r : reply["Errors"]["Rows"].GetArray())
      out.emplace_back(r["Message"].GetString());
    return out;
  }
  // One text per row of a table, every listed column in it, so that a whole table can be
  // compared before and after.
  Lines Snapshot(const std::string& table, const std::vector<std::string>& columns,
                 const std::string& where = "") const {
    std::string expr;
    for (const auto& c : columns)
      expr += (expr.empty() ? "" : " || '|' || ") + std::string("coalesce(cast(") + c +
              " as varchar(1200)), '<null>')";
    return db.Lines("select " + expr + " from " + table + (where.empty() ? "" : " where " + where) +
                    " order by CODIGO");
  }
};

// The columns of the request tables, as the schema has them.
using fixtures::RequestColumns;
inline const std::vector<std::string>& PointColumns() {
  static const std::vector<std::string> c = {
      "CODIGO",       "COD_SOLICITACAO_ENSAIO", "LOCAL_COLETA",  "COD_MATRIZ",
      "COD_PORTARIA", "COD_IDENTIFICADOR",      "ADD_PARAMETRO", "ID_FRASCO",
      "ID_AMOSTRA",   "VALOR_AMOSTRA"};
  return c;
}
inline const std::vector<std::string>& ParameterColumns() {
  static const std::vector<std::string> c = {"CODIGO", "COD_SOLICITACAO_PONTO_COLETA",
                                             "COD_SOLICITACAO_ENSAIO", "COD_PARAMETRO",
                                             "COD_IDENTIFICADOR"};
  return c;
}
inline const std::vector<std::string>& AnalysisColumns() {
  static const std::vector<std::string> c = {"CODIGO", "COD_SOLICITACAO", "COD_ANALISE"};
  return c;
}
using fixtures::ClientColumns;

}  // namespace requests_testing
