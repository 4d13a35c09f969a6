// The change-set planner without a database: which fields write and locate, the statements
// each kind of row makes, how rows share them, and the refusals of the row decoder.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "platform/datasnap/Errors.h"
#include "platform/datasnap/Resolver.h"
#include "platform/firebird/Error.h"

namespace {

using datasnap::ChangeRow;
using datasnap::ChangeTarget;

// Only name, type and size are set, and every other member keeps ProviderField's default. Fields()
// overrides those defaults one field at a time.
datasnap::ProviderField Field(std::string name, fb::DataType type = fb::DataType::Integer,
                              int size = 4) {
  datasnap::ProviderField f;
  f.name = std::move(name);
  f.type = type;
  f.size = size;
  return f;
}

// ID key; NAME text; MEMO text blob; LONGTEXT 8192 bytes; RO read-only; HID hidden; NOW
// flagged neither U nor W; J from a joined table; "Mixed" a delimited column.
std::vector<datasnap::ProviderField> Fields() {
  // The push order fixes the indices the tests use: 0 ID, 1 NAME, 2 MEMO, 3 LONGTEXT, 4 RO, 5 HID,
  // 6 NOW, 7 J, 8 Mixed.
  std::vector<datasnap::ProviderField> f;
  f.push_back(Field("ID"));
  f.push_back(Field("NAME", fb::DataType::String, 40));
  f.push_back(Field("MEMO", fb::DataType::TextBlob, 8));
  f.push_back(Field("LONGTEXT", fb::DataType::String, 8192));
  f.push_back(Field("RO"));
  f.back().read_only = true;
  f.push_back(Field("HID"));
  f.back().flags |= datasnap::pfHidden;
  f.push_back(Field("NOW"));
  f.back().flags = 0;
  f.push_back(Field("J"));
  f.back().base_table = "OTHER";
  f.back().base_column = "J";
  f.push_back(Field("Mixed"));
  // A delimited origin keeps the column's letter case, so the planned column is "Mixed" rather
  // than an upper-cased name.
  f.back().origin = "\"Mixed\"";
  return f;
}

// The parsed document and the rows decoded from it live in one object, so both last equally long.
struct Rows {
  rapidjson::Document doc;
  std::vector<ChangeRow> rows;
};

// Decodes a Delta.Rows array given as JSON.
void Decode(const ChangeTarget& target, const char* json, Rows& out) {
  // An ASSERT inside a void helper returns only from Decode. The calling test goes on, with rows
  // left empty.
  out.doc.Parse(json);
  ASSERT_FALSE(out.doc.HasParseError()) << json;
  // One decoder serves every row. Each row's index i is passed on, and it shows up in refusals as
  // Delta.Rows[i].
  datasnap::RowDecoder decoder(target.fields);
  out.rows.resize(out.doc.Size());
  for (rapidjson::SizeType i = 0; i < out.doc.Size(); ++i)
    decoder.DecodeRow(out.doc[i], i, target, out.rows[i]);
}

// A field locates unless it is a blob, a long text or lacks pfInWhere. It is writable unless it is
// read-only, hidden, lacks pfInUpdate or belongs to another table. The joined J gets no column at
// all.
TEST(PlannerTest, FieldsWriteAndLocateAsTheirFlagsAndTypesSay) {
  const ChangeTarget t(Fields(), "items", false);
  struct Case {
    size_t field;
    const char* column;
    bool locates, writable;
  };
  const Case cases[] = {
      {0, "\"ID\"", true, true},        {1, "\"NAME\"", true, true}, {2, "\"MEMO\"", false, true},
      {3, "\"LONGTEXT\"", false, true}, {4, "\"RO\"", true, false},  {5, "\"HID\"", true, false},
      {6, "\"NOW\"", false, false},     {7, "", false, false},       {8, "\"Mixed\"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(t.fields[c.field].name);
    EXPECT_EQ(t.plan[c.field].column, c.column);
    EXPECT_EQ(t.plan[c.field].locates, c.locates);
    EXPECT_EQ(t.plan[c.field].writable, c.writable);
  }
  EXPECT_EQ(t.table_sql, "items");
  // With quoting on, a plain table name is upper-cased and delimited, while one already delimited,
  // with its doubled quote, is kept as given.
  EXPECT_EQ(ChangeTarget(Fields(), "items", true).table_sql, "\"ITEMS\"");
  EXPECT_EQ(ChangeTarget(Fields(), "\"it\"\"ems\"", true).table_sql, "\"it\"\"ems\"");
}

// Each ParamSource pairs "from Old" with a field index, so {true, 0} binds ID's old value and
// {false, 8} binds Mixed's new one. Set parameters are numbered first, then where parameters, and
// an "is null" test takes no number. In the modify case that gives P2 for ID and P3 for RO. The
// insert case also shows that field names match regardless of case ("name") and that an explicit
// null still counts as set.
TEST(PlannerTest, EachKindOfRowMakesItsStatement) {
  const ChangeTarget t(Fields(), "ITEMS", true);
  struct Case {
    const char* row;
    const char* sql;
    const char* failure;
    std::vector<datasnap::ParamSource> params;
  };
  const Case cases[] = {
      // Only the written fields a row sets are inserted; read-only, hidden, joined are not.
      {R"({"Kind":"insert","New":{"ID":1,"name":"a","RO":2,"HID":3,"J":4,"Mixed":null}})",
       R"(insert into "ITEMS" ("ID", "NAME", "Mixed") values (:P0, :P1, :P2))",
       "",
       {{false, 0}, {false, 1}, {false, 8}}},
      {R"({"Kind":"insert","New":{"RO":2,"J":4}})",
       "",
       "Nothing to insert: the row sets no field that is written to ITEMS",
       {}},
      // Where-all over every locating field; a null old value is located by "is null"; blobs
      // and long texts are left out.
      {R"({"Kind":"modify","Old":{"ID":1,"NAME":null,"MEMO":"m","LONGTEXT":"l","RO":5,"HID":6,
           "Mixed":7},"New":{"NAME":"b","MEMO":"n"}})",
       R"(update "ITEMS" set "NAME" = :P0, "MEMO" = :P1 where "ID" = :P2 and "NAME" is null)"
       R"( and "RO" = :P3 and "HID" = :P4 and "Mixed" = :P5)",
       "",
       {{false, 1}, {false, 2}, {true, 0}, {true, 4}, {true, 5}, {true, 8}}},
      // A modify that changes none of the table's columns runs nothing and does not fail.
      {R"({"Kind":"modify","Old":{"ID":1,"NAME":"a","RO":5,"HID":6,"Mixed":7},"New":{"J":9}})",
       "",
       "",
       {}},
      {R"({"kind":"DELETE","Old":{"ID":1,"NAME":"a","RO":null,"HID":6,"Mixed":7}})",
       R"(delete from "ITEMS" where "ID" = :P0 and "NAME" = :P1 and "RO" is null)"
       R"( and "HID" = :P2 and "Mixed" = :P3)",
       "",
       {{true, 0}, {true, 1}, {true, 5}, {true, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Rows rows;
    Decode(t, (std::string("[") + c.row + "]").c_str(), rows);
    datasnap::ChangeSetPlanner planner(t);
    const datasnap::PlannedStatement& p = planner.Plan(rows.rows[0]);
    // The planned statement is held by reference, so the planner must outlive p.
    EXPECT_EQ(p.sql, c.sql);
    EXPECT_EQ(p.failure, c.failure);
    EXPECT_EQ(p.params, c.params);
  }
}

// MEMO is a blob and N has no pfInWhere, so nothing can locate a row. Both the modify and the
// delete fail the same way. The delete's empty Old is accepted because no field needs an old
// value.
TEST(PlannerTest, NoLocatingFieldLeavesNoKey) {
  std::vector<datasnap::ProviderField> fields = {Field("MEMO", fb::DataType::Blob, 8), Field("N")};
  fields[1].flags = datasnap::pfInUpdate;
  const ChangeTarget t(fields, "T", false);
  Rows rows;
  Decode(t, R"([{"Kind":"modify","Old":{"N":1},"New":{"N":2}},{"Kind":"delete","Old":{}}])", rows);
  datasnap::ChangeSetPlanner planner(t);
  for (const ChangeRow& r : rows.rows) {
    // Calling Plan twice on one row gives the same answer both times.
    EXPECT_EQ(planner.Plan(r).sql, "");
    EXPECT_EQ(planner.Plan(r).failure, "Unable to find record.  No key specified");
  }
}

// A shape is numbered by first appearance. Rows 0 and 1 set the same fields in a different order
// and share shape 0, while row 2 sets only ID and gets 1. The second delete's null NAME turns "="
// into "is null", which makes shape 3, and the third delete matches the first again, giving shape
// 2, for four shapes in all.
TEST(PlannerTest, RowsOfOneShapeShareAStatement) {
  const ChangeTarget t(Fields(), "ITEMS", false);
  Rows rows;
  Decode(t,
         R"([{"Kind":"insert","New":{"ID":1,"NAME":"a"}},
             {"Kind":"insert","New":{"NAME":"b","ID":2}},
             {"Kind":"insert","New":{"ID":3}},
             {"Kind":"delete","Old":{"ID":1,"NAME":"a","RO":1,"HID":1,"Mixed":1}},
             {"Kind":"delete","Old":{"ID":2,"NAME":null,"RO":1,"HID":1,"Mixed":1}},
             {"Kind":"delete","Old":{"ID":3,"NAME":"c","RO":1,"HID":1,"Mixed":1}}])",
         rows);
  datasnap::ChangeSetPlanner planner(t);
  std::vector<size_t> shapes;
  for (const ChangeRow& r : rows.rows) shapes.push_back(planner.Plan(r).shape);
  EXPECT_EQ(shapes, (std::vector<size_t>{0, 0, 1, 2, 3, 2}));
  EXPECT_EQ(planner.Shapes(), 4u);
}

// Only the start of each message is compared, so the last case accepts whatever detail follows the
// field path. The Mixed case fails because Mixed locates and a delete needs its old value.
TEST(PlannerTest, TheDecoderRefusesRowsItCannotPlan) {
  const ChangeTarget t(Fields(), "ITEMS", false);
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "Delta.Rows[0] must be an object"},
      {R"([{"Kind":"upsert","New":{}}])",
       "Delta.Rows[0].Kind must be \"insert\", \"modify\" or \"delete\""},
      {R"([{"Kind":"insert"}])", "Delta.Rows[0] has no New"},
      {R"([{"Kind":"insert","New":[]}])", "Delta.Rows[0].New must be an object of field values"},
      {R"([{"Kind":"insert","New":{"ID":1}},{"Kind":"modify","New":{"ID":1}}])",
       "Delta.Rows[1] has no Old"},
      {R"([{"Kind":"insert","New":{"IDX":1}}])", "Delta.Rows[0].New: unknown field \"IDX\""},
      {R"([{"Kind":"delete","Old":{"ID":1,"NAME":"a","RO":1,"HID":1}}])",
       "Delta.Rows[0].Old lacks \"Mixed\", whose old value locates the row"},
      {R"([{"Kind":"insert","New":{"ID":"x"}}])", "Delta.Rows[0].New.ID"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    Rows rows;
    try {
      Decode(t, json, rows);
      ADD_FAILURE() << "accepted";
    } catch (const datasnap::ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, std::string(message).size()), message);
    }
  }
}

// The select list leaves out NOW, which has neither flag, and J, which belongs to another table.
// The where clause uses the locating fields only, so MEMO and LONGTEXT are read but not compared.
// NAME's null takes no parameter, so four values bind, each as int64_t.
TEST(PlannerTest, ARowIsReadAgainByItsLocatingValues) {
  std::vector<datasnap::ProviderField> fields = Fields();
  rapidjson::Document doc;
  doc.Parse(R"({"ID":1,"NAME":null,"RO":2,"HID":3,"Mixed":4,"J":5})");
  const datasnap::RowValues row = datasnap::RowDecoder(fields).DecodeValues(doc, "Row");
  const datasnap::RowLookup lookup = datasnap::PlanRowLookup(fields, "items", row);
  EXPECT_EQ(lookup.sql,
            R"(select "ID", "NAME", "MEMO", "LONGTEXT", "RO", "HID", "Mixed" from "ITEMS")"
            R"( where "ID" = :P0 and "NAME" is null and "RO" = :P1 and "HID" = :P2)"
            R"( and "Mixed" = :P3)");
  EXPECT_EQ(lookup.selected, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 8}));
  EXPECT_EQ(lookup.params,
            (std::vector<fb::Value>{int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}}));

  doc.Parse(R"({"ID":1})");
  const datasnap::RowValues partial = datasnap::RowDecoder(fields).DecodeValues(doc, "Row");
  // A row that lacks locating values is refused with ArgumentError.
  EXPECT_THROW(datasnap::PlanRowLookup(fields, "items", partial), datasnap::ArgumentError);
  std::vector<datasnap::ProviderField> blobs = {Field("B", fb::DataType::Blob, 8)};
  // A field list in which nothing locates is refused with fb::Error instead, whatever the row
  // holds.
  EXPECT_THROW(datasnap::PlanRowLookup(blobs, "items", datasnap::RowValues(1)), fb::Error);
}

// An insert reports the table's key and auto-increment columns; a modify or delete reports none,
// nor does a key of another table or a hidden one.
TEST(PlannerTest, InsertsReturnTheKeysTheDatabaseMakes) {
  std::vector<datasnap::ProviderField> fields = Fields();
  fields[0].flags |= datasnap::pfInKey;
  // RO is reported because it is auto-increment. HID's key is hidden and J's belongs to another
  // table, so returned holds indices 0 and 4 only.
  fields[4].auto_inc = true;             // read-only: never written, still reported
  fields[5].flags |= datasnap::pfInKey;  // hidden
  fields[7].flags |= datasnap::pfInKey;  // joined
  const ChangeTarget t(fields, "ITEMS", true);
  EXPECT_EQ(t.returned, (std::vector<size_t>{0, 4}));
  struct Case {
    const char* row;
    const char* sql;
  };
  const Case cases[] = {
      {R"({"Kind":"insert","New":{"NAME":"a"}})",
       R"(insert into "ITEMS" ("NAME") values (:P0) returning "ID", "RO")"},
      {R"({"Kind":"modify","Old":{"ID":1,"NAME":"a","RO":1,"HID":1,"Mixed":1},"New":{"NAME":"b"}})",
       R"(update "ITEMS" set "NAME" = :P0 where "ID" = :P1 and "NAME" = :P2 and "RO" = :P3)"
       R"( and "HID" = :P4 and "Mixed" = :P5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Rows rows;
    Decode(t, (std::string("[") + c.row + "]").c_str(), rows);
    datasnap::ChangeSetPlanner planner(t);
    const datasnap::PlannedStatement& plan = planner.Plan(rows.rows[0]);
    EXPECT_EQ(plan.sql, c.sql);
    EXPECT_EQ(plan.returning, rows.rows[0].kind == datasnap::RowKind::Insert);
  }
}

// A {"$key": ...} value is a link only where links are collected, and resolves only to an insert
// of an earlier set and a key it reports.
TEST(PlannerTest, KeyLinksAreTakenApartAndResolvedStrictly) {
  const ChangeTarget t(Fields(), "ITEMS", true);
  rapidjson::Document doc;
  doc.Parse(R"([{"Kind":"insert","New":{"NAME":"x","ID":{"$key":[1,0,"codigo"]}}},
                {"Kind":"modify","Old":{"ID":{"$key":[0,2,"CODIGO"]},"NAME":"a","RO":1,"HID":1,
                 "Mixed":1},"New":{"Mixed":{"$key":[0,0,"CODIGO"]}}}])");
  ASSERT_FALSE(doc.HasParseError());
  {
    datasnap::RowDecoder plain(t.fields);
    ChangeRow row;
    EXPECT_THROW(plain.DecodeRow(doc[0], 0, t, row), datasnap::ArgumentError);
  }
  datasnap::RowDecoder decoder(t.fields);
  std::vector<datasnap::KeyLink> links;
  decoder.CollectKeyLinks(&links);
  std::vector<ChangeRow> rows(2);
  for (rapidjson::SizeType i = 0; i < 2; ++i) decoder.DecodeRow(doc[i], i, t, rows[i]);
  ASSERT_EQ(links.size(), 3u);
  struct Expected {
    size_t row;
    bool old;
    size_t field;
    int64_t set, set_row;
  };
  const Expected expected[] = {{0, false, 0, 1, 0}, {1, false, 8, 0, 0}, {1, true, 0, 0, 2}};
  for (size_t l = 0; l < links.size(); ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(links[l].row, expected[l].row);
    EXPECT_EQ(links[l].old, expected[l].old);
    EXPECT_EQ(links[l].field, expected[l].field);
    EXPECT_EQ(links[l].set, expected[l].set);
    EXPECT_EQ(links[l].set_row, expected[l].set_row);
  }
  // The stand-in keeps a located field's "= :P" shape.
  EXPECT_NE(datasnap::ChangeSetPlanner(t).Plan(rows[1]).sql.find("\"ID\" = :P"), std::string::npos);

  using datasnap::RowKind;
  // An earlier set has three rows, insert, modify and insert, and reports the keys ID and CODIGO.
  // ResolveKeyLink returns the key's index in that list, matched without regard to case, so
  // "codigo" gives 1. It refuses a row that is not an insert, a set or row out of range (including
  // negative values and INT64_MAX), and a key the set does not report.
  const std::vector<datasnap::LinkedSet> earlier = {
      {{RowKind::Insert, RowKind::Modify, RowKind::Insert}, {"ID", "CODIGO"}}};
  struct Case {
    int64_t set, row;
    const char* key;
    int resolved;  // -1: refused
  };
  const Case cases[] = {
      {0, 0, "codigo", 1}, {0, 2, "ID", 0},    {0, 1, "ID", -1},
      {0, 3, "ID", -1},    {0, -1, "ID", -1},  {1, 0, "ID", -1},
      {-1, 0, "ID", -1},   {0, 0, "NOME", -1}, {0, INT64_MAX, "ID", -1},
  };
  for (const Case& c : cases) {
    datasnap::KeyLink link;
    link.set = c.set;
    link.set_row = c.row;
    link.key = c.key;
    SCOPED_TRACE(std::to_string(c.set) + "," + std::to_string(c.row) + "," + c.key);
    if (c.resolved < 0)
      EXPECT_THROW(datasnap::ResolveKeyLink(link, earlier, "w"), datasnap::ArgumentError);
    else
      EXPECT_EQ(datasnap::ResolveKeyLink(link, earlier, "w"), static_cast<size_t>(c.resolved));
  }
  // Each value breaks the link form: two entries, a non-string key, a string or fractional set, an
  // extra member, or a wrong member name. Each is refused even while links are collected.
  for (const char* bad :
       {R"({"$key":[0,0]})", R"({"$key":[0,0,1]})", R"({"$key":["0",0,"ID"]})",
        R"({"$key":[0,0,"ID"],"x":1})", R"({"key":[0,0,"ID"]})", R"({"$key":[0.5,0,"ID"]})"}) {
    SCOPED_TRACE(bad);
    rapidjson::Document row;
    row.Parse((std::string(R"({"Kind":"insert","New":{"NAME":)") + bad + "}}").c_str());
    ChangeRow decoded;
    EXPECT_THROW(decoder.DecodeRow(row, 0, t, decoded), datasnap::ArgumentError);
  }
}

}  // namespace
