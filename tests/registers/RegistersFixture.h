// Helpers shared by the end-to-end tests of the access-control and register providers.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/ServerFixture.h"

namespace registers_test {

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// The provider of a server class: named after it, but for the free query.
inline std::string ProviderOf(const std::string& cls) {
  return cls == "TProviderPesquisaGlobal" ? "DS_ProviderGlobal" : "DS_Provider" + cls.substr(9);
}

// A Params array: each pair is a name and a JSON value as text ("null", "true", "\"ana\"").
inline std::string ParamList(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = "[";
  for (const auto& [name, value] : params)
    out += (out.size() > 1 ? "," : "") + std::string("{\"Name\":") + Quote(name) +
           ",\"Value\":" + value + "}";
  return out + "]";
}

// Each row of a read (made with MetaData) as a JSON object of its field values: what a client
// sends back as Old.
inline std::vector<std::string> RowObjects(const rapidjson::Value& result) {
  std::vector<std::string> out;
  const auto& fields = result["Data"]["Metadata"]["Fields"];
  for (const auto& row : result["Data"]["Rows"].GetArray()) {
    rapidjson::Document obj(rapidjson::kObjectType);
    auto& a = obj.GetAllocator();
    for (rapidjson::SizeType i = 0; i < row.Size(); ++i)
      obj.AddMember(rapidjson::Value(fields[i]["Name"].GetString(), a), rapidjson::Value(row[i], a),
                    a);
    out.push_back(JsonText(obj));
  }
  return out;
}

// The values of one column of a read, by field name, as RowsOf writes them.
inline Lines Column(const rapidjson::Value& result, const std::string& field) {
  const auto& fields = result["Data"]["Metadata"]["Fields"];
  rapidjson::SizeType index = 0;
  while (index < fields.Size() && field != fields[index]["Name"].GetString()) ++index;
  Lines out;
  if (index == fields.Size()) return {"<no field " + field + ">"};
  for (const auto& row : RowsOf(result)) out.push_back(row[index]);
  return out;
}

inline Lines Sorted(Lines v) {
  std::sort(v.begin(), v.end());
  return v;
}

class RegistersTest : public ServerTest {
 protected:
  // A read of every row, with the column descriptions; params is a Params array.
  static rapidjson::Document Read(RpcClient& c, const std::string& cls,
                                  const std::string& params = "[]", const std::string& extra = "") {
    return c.Result(cls + ".AS_GetRecords",
                    Args(ProviderOf(cls), "\"Options\":[\"MetaData\"],\"Params\":" + params +
                                              (extra.empty() ? "" : "," + extra)));
  }
  // Applies a change set (rows is the JSON array of Delta.Rows).
  static rapidjson::Document Apply(RpcClient& c, const std::string& cls, const std::string& rows,
                                   int max_errors = 0) {
    return c.Result(cls + ".AS_ApplyUpdates",
                    Args(ProviderOf(cls), "\"Delta\":{\"Rows\":" + rows +
                                              "},\"MaxErrors\":" + std::to_string(max_errors)));
  }
  static std::string Modify(const std::string& old_row, const std::string& new_values) {
    return "{\"Kind\":\"modify\",\"Old\":" + old_row + ",\"New\":" + new_values + "}";
  }
  static std::string Insert(const std::string& new_values) {
    return "{\"Kind\":\"insert\",\"New\":" + new_values + "}";
  }
  static std::string Delete(const std::string& old_row) {
    return "{\"Kind\":\"delete\",\"Old\":" + old_row + "}";
  }
  // The message of each failed row of an apply ("" for none).
  static Lines Failures(const rapidjson::Value& applied) {
    Lines out;
    if (applied["Errors"].IsNull()) return out;
    for (const auto& r : applied["Errors"]["Rows"].GetArray())
      out.push_back(std::to_string(r["Index"].GetInt()) + ": " + r["Message"].GetString());
    return out;
  }
};

}  // namespace registers_test
