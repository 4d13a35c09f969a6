// The commercial-proposal providers, end to end: a fresh database, the whole server in this
// process, and plain JSON-RPC clients reading and applying through the published classes.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "tests/server/ServerFixture.h"

namespace proposals_test {

using namespace testing_support;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

// {"Name": name, "Value": value}, the value as JSON text ("null", "3", "\"abc\"").
inline std::string P(const std::string& name, const std::string& json_value) {
  return "{\"Name\":" + Quote(name) + ",\"Value\":" + json_value + "}";
}
// The one parameter of the print set.
inline std::string Key(int key) {
  return "[" + P("COD_PROPOSTA_COMERCIAL", std::to_string(key)) + "]";
}

class ProposalTest : public ServerTest {
 protected:
  // Every class of this subsystem names its provider "DS_Provider" + the class name after
  // "TProvider".
  static std::string ProviderOf(const std::string& cls) { return "DS_Provider" + cls.substr(9); }

  // All rows of a read, with the field descriptions.
  rapidjson::Document Get(RpcClient& c, const std::string& cls, const std::string& params = "[]") {
    return c.Result(
        cls + ".AS_GetRecords",
        Args(ProviderOf(cls), "\"Count\":-1,\"Options\":[\"MetaData\"],\"Params\":" + params));
  }
  Rows Read(RpcClient& c, const std::string& cls, const std::string& params = "[]") {
    return RowsOf(Get(c, cls, params));
  }
  // One column of every row read, by field name.
  Lines Column(RpcClient& c, const std::string& cls, const std::string& field,
               const std::string& params = "[]") {
    auto r = Get(c, cls, params);
    const auto& fields = r["Data"]["Metadata"]["Fields"];
    rapidjson::SizeType at = fields.Size();
    for (rapidjson::SizeType i = 0; i < fields.Size(); ++i)
      if (field == fields[i]["Name"].GetString()) at = i;
    EXPECT_LT(at, fields.Size()) << cls << " has no field " << field;
    Lines out;
    if (at == fields.Size()) return out;
    for (const auto& row : RowsOf(r)) out.push_back(row[at]);
    return out;
  }
  // Each row read as an object of field values: what a client sends back as Old.
  std::vector<std::string> Records(RpcClient& c, const std::string& cls,
                                   const std::string& params = "[]") {
    auto r = Get(c, cls, params);
    const auto& fields = r["Data"]["Metadata"]["Fields"];
    std::vector<std::string> out;
    for (const auto& row : r["Data"]["Rows"].GetArray()) {
      rapidjson::StringBuffer buf;
      rapidjson::Writer<rapidjson::StringBuffer> w(buf);
      w.StartObject();
      for (rapidjson::SizeType i = 0; i < fields.Size(); ++i) {
        w.Key(fields[i]["Name"].GetString());
        row[i].Accept(w);
      }
      w.EndObject();
      out.emplace_back(buf.GetString());
    }
    return out;
  }
  rapidjson::Document Apply(RpcClient& c, const std::string& cls, const std::string& rows,
                            int max_errors = 0) {
    return c.Result(cls + ".AS_ApplyUpdates",
                    Args(ProviderOf(cls), "\"Delta\":{\"Rows\":" + rows +
                                              "},\"MaxErrors\":" + std::to_string(max_errors)));
  }
  static std::string Modify(const std::string& old, const std::string& changes) {
    return "{\"Kind\":\"modify\",\"Old\":" + old + ",\"New\":" + changes + "}";
  }
  static std::string Insert(const std::string& values) {
    return "{\"Kind\":\"insert\",\"New\":" + values + "}";
  }
  static std::string Delete(const std::string& old) {
    return "{\"Kind\":\"delete\",\"Old\":" + old + "}";
  }
  // The values of one row joined by '|'.
  static std::string Piped(const std::vector<std::string>& row) {
    std::string out;
    for (const std::string& v : row) out += (out.empty() ? "" : "|") + v;
    return out;
  }
  // The first row read, its values joined by '|'.
  std::string FirstRow(RpcClient& c, const std::string& cls, const std::string& params = "[]") {
    Rows rows = Read(c, cls, params);
    return rows.empty() ? "<no row>" : Piped(rows[0]);
  }
  // A text of n characters, accented ones among them (one byte each in the database).
  static std::string LongText(size_t n, const std::string& lead = "") {
    static const char* const kPiece[] = {"a", "ç", "ã", "o", " ", "É"};
    std::string s = lead;
    size_t chars = 0;
    for (unsigned char ch : lead) chars += (ch & 0xC0) != 0x80;
    for (size_t i = 0; chars < n; ++i, ++chars) s += kPiece[i % 6];
    return s;
  }
  static size_t Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
  }
};

}  // namespace proposals_test
