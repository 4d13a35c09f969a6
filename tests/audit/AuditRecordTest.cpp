// What an audit row records of one change row, without a database: the key, the fields written
// before and after, blobs by size and digest, secrets never.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "platform/datasnap/Resolver.h"

namespace {

using datasnap::ProviderField;

ProviderField Field(std::string name, fb::DataType type, unsigned flags) {
  ProviderField f;
  f.name = std::move(name);
  f.type = type;
  f.size = type == fb::DataType::String ? 40 : 8;
  f.flags = flags;
  return f;
}

// ID the key the database makes; NAME text; DOC a binary blob; SENHA a secret; NOTE read-only.
std::vector<ProviderField> Fields() {
  const unsigned uw = datasnap::pfInUpdate | datasnap::pfInWhere;
  std::vector<ProviderField> f;
  f.push_back(Field("ID", fb::DataType::Integer, uw | datasnap::pfInKey));
  f.back().auto_inc = true;
  f.push_back(Field("NAME", fb::DataType::String, uw));
  f.push_back(Field("DOC", fb::DataType::Blob, uw));
  f.push_back(Field("SENHA", fb::DataType::String, uw));
  f.push_back(Field("NOTE", fb::DataType::String, uw));
  f.back().read_only = true;
  return f;
}

TEST(AuditRecordTest, RecordsTheKeyAndTheFieldsWrittenBlobsByDigestAndSecretsNever) {
  const datasnap::ChangeTarget target(Fields(), "items", false);
  const auto secret = [](const ProviderField& f) { return f.name == "SENHA"; };
  const std::string abc =
      R"({"size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})";
  struct Case {
    const char* row;
    char kind;
    std::string key, old_values, new_values;
  } cases[] = {
      // The key the insert reported (41) stands; NOTE is not written, so not recorded.
      {R"({"Kind":"insert","New":{"NAME":"a","DOC":"YWJj","SENHA":"x","NOTE":"n"}})", 'I',
       R"({"ID":41})", "", R"({"NAME":"a","DOC":)" + abc + R"(,"SENHA":"***"})"},
      // Only the fields the row sets, before and after; a null before stays null.
      {R"({"Kind":"modify","Old":{"ID":7,"NAME":"a","DOC":null,"SENHA":"x","NOTE":"n"},
           "New":{"DOC":"YWJj","SENHA":"y"}})",
       'U', R"({"ID":7})", R"({"DOC":null,"SENHA":"***"})",
       R"({"DOC":)" + abc + R"(,"SENHA":"***"})"},
      // A delete records every column it removes.
      {R"({"Kind":"delete","Old":{"ID":7,"NAME":"b","DOC":"YWJj","SENHA":null,"NOTE":"n"}})", 'D',
       R"({"ID":7})", R"({"ID":7,"NAME":"b","DOC":)" + abc + R"(,"SENHA":null,"NOTE":"n"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    rapidjson::Document json;
    json.Parse(c.row);
    ASSERT_FALSE(json.HasParseError());
    datasnap::ChangeRow row;
    datasnap::RowDecoder(target.fields).DecodeRow(json, 0, target, row);
    datasnap::AuditRecord record = datasnap::PlanAuditRecord(target, row, secret);
    if (row.kind == datasnap::RowKind::Insert)
      datasnap::SetInsertedKey(target, record, {fb::Value(int64_t{41})});
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.key, c.key);
    EXPECT_EQ(record.old_values, c.old_values);
    EXPECT_EQ(record.new_values, c.new_values);
  }
}

}  // namespace
