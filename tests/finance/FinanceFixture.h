// Reading and applying through one provider module of the dispatch and finance screens.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/server/ServerFixture.h"

namespace finance_tests {

using testing_support::JsonText;
using testing_support::Quote;
using testing_support::RowsOf;
using testing_support::RpcClient;
using testing_support::RpcFailure;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// A JSON text literal, or null for nullptr.
inline std::string Q(const char* text) { return text ? Quote(text) : "null"; }

// "Params":[...] of a request from (name, JSON value) pairs.
inline std::string ParamsArg(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = "\"Params\":[";
  for (size_t i = 0; i < params.size(); ++i)
    out += (i ? "," : "") + std::string("{\"Name\":") + Quote(params[i].first) +
           ",\"Value\":" + params[i].second + "}";
  return out + "]";
}

// One column of the rows, e.g. the keys.
inline Lines Column(const Rows& rows, size_t index) {
  Lines out;
  for (const auto& r : rows) out.push_back(r.at(index));
  return out;
}

// A row of a read (with MetaData) as a JSON object of field values, as a client sends it back.
inline std::string RowObject(const rapidjson::Value& result, size_t row) {
  const auto& fields = result["Data"]["Metadata"]["Fields"];
  const auto& values = result["Data"]["Rows"][static_cast<rapidjson::SizeType>(row)];
  std::string out = "{";
  for (rapidjson::SizeType i = 0; i < fields.Size(); ++i)
    out += (i ? "," : "") + Quote(fields[i]["Name"].GetString()) + ":" + JsonText(values[i]);
  return out + "}";
}

class FinanceTest : public testing_support::ServerTest {
 protected:
  rapidjson::Document Read(RpcClient& c, const std::string& cls, const std::string& extra = "") {
    return c.Result(cls + ".AS_GetRecords", Args(ProviderOf(cls), extra));
  }
  Rows ReadRows(RpcClient& c, const std::string& cls,
                const std::vector<std::pair<std::string, std::string>>& params) {
    return RowsOf(Read(c, cls, ParamsArg(params)));
  }
  rapidjson::Document Apply(RpcClient& c, const std::string& cls, const std::string& rows,
                            int max_errors = 0) {
    return c.Result(cls + ".AS_ApplyUpdates",
                    Args(ProviderOf(cls), "\"Delta\":{\"Rows\":" + rows +
                                              "},\"MaxErrors\":" + std::to_string(max_errors)));
  }
  static std::string ProviderOf(const std::string& cls) { return "DS_Provider" + cls.substr(9); }
};

}  // namespace finance_tests
