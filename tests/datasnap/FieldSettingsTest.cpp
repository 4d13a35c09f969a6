// The settings a provider lays over the fields the database describes: what it makes of the
// database's facts, and how declared settings reach the fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/datasnap/FieldSettings.h"

namespace {

using datasnap::pfHidden;
using datasnap::pfInKey;
using datasnap::pfInUpdate;
using datasnap::pfInWhere;

// Each case gives the database's facts for one column named F and the settings
// SettingsFromDatabase should derive from them. A key gets pfInKey on top of pfInUpdate and
// pfInWhere, and either kind of blob loses pfInWhere. A computed column or an expression gets no
// flags and is read-only. A not-null column is required, except a generated key, which gets
// auto_inc instead, and a computed one.
TEST(FieldSettings, TheDatabaseDecidesForFieldsNobodyDeclared) {
  struct Case {
    const char* what;
    const char* table;
    fb::DataType type;
    bool nullable, computed, primary_key, identity;
    unsigned flags;
    bool read_only, required, auto_inc;
  };
  const Case cases[] = {
      {"generated key", "T", fb::DataType::Integer, false, false, true, true,
       pfInUpdate | pfInWhere | pfInKey, false, false, true},
      {"key given by the client", "T", fb::DataType::Integer, false, false, true, false,
       pfInUpdate | pfInWhere | pfInKey, false, true, false},
      {"nullable column", "T", fb::DataType::String, true, false, false, false,
       pfInUpdate | pfInWhere, false, false, false},
      {"binary blob", "T", fb::DataType::Blob, true, false, false, false, pfInUpdate, false, false,
       false},
      {"text blob, not null", "T", fb::DataType::TextBlob, false, false, false, false, pfInUpdate,
       false, true, false},
      {"computed column", "T", fb::DataType::Integer, false, true, false, false, 0, true, false,
       false},
      {"expression", "", fb::DataType::Integer, false, false, false, false, 0, true, false, false},
  };
  for (const Case& c : cases) {
    fb::FieldDef f;
    f.name = "F";
    f.type = c.type;
    f.base_table = c.table;
    // A base column is set only when a table is, so the "expression" case has neither a table nor
    // a column.
    f.base_column = *c.table ? "F" : "";
    f.nullable = c.nullable;
    f.computed = c.computed;
    f.primary_key = c.primary_key;
    f.identity = c.identity;
    const datasnap::FieldSettings s = datasnap::SettingsFromDatabase(f);
    EXPECT_EQ(s.flags, c.flags) << c.what;
    EXPECT_EQ(s.read_only, c.read_only) << c.what;
    EXPECT_EQ(s.required, c.required) << c.what;
    EXPECT_EQ(s.auto_inc, c.auto_inc) << c.what;
  }
}

// FindSettings matches names without regard to letter case, so "codigo" finds CODIGO. It hands
// back a pointer into the query's own settings, and a later Describe keeps whatever is written
// through it.
TEST(FieldSettings, DeclaredSettingsReachTheFieldsAndLast) {
  datasnap::ProviderQuery q;
  std::vector<datasnap::ProviderField> declared(3);
  declared[0].name = "CODIGO";
  // Declared flags take the place of the usual ones rather than adding to them, so CODIGO ends
  // without pfInUpdate. NOME declares no flags and comes out with pfInUpdate | pfInWhere.
  declared[0].flags = pfInWhere | pfInKey;
  declared[0].auto_inc = true;
  declared[1].name = "NOME";
  declared[1].required = true;
  declared[2].name = "Obs";
  q.DeclareFields(declared);
  q.Describe();  // declared fields need no database

  datasnap::FieldSettings* codigo = q.FindSettings("codigo");
  ASSERT_NE(codigo, nullptr);
  // This edit goes through the pointer after the first Describe. The second Describe still reports
  // pfHidden, so describing again does not reset declared settings.
  codigo->flags |= pfHidden;
  EXPECT_EQ(q.FindSettings("MISSING"), nullptr);
  q.Describe();

  const std::vector<datasnap::ProviderField> fields = q.ProviderFields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "CODIGO");
  EXPECT_EQ(fields[0].flags, unsigned{pfInWhere | pfInKey | pfHidden});
  EXPECT_TRUE(fields[0].auto_inc);
  EXPECT_EQ(fields[1].flags, unsigned{pfInUpdate | pfInWhere});
  EXPECT_TRUE(fields[1].required);
  // A field declared by name alone gets none of the three booleans.
  EXPECT_FALSE(fields[2].required || fields[2].read_only || fields[2].auto_inc);

  // Declaring anew forgets the old settings.
  q.DeclareFields({declared[2]});
  // Only Obs is declared now, so CODIGO's settings are gone and FindSettings yields nullptr for
  // it.
  q.Describe();
  EXPECT_EQ(q.FindSettings("CODIGO"), nullptr);
  ASSERT_EQ(q.ProviderFields().size(), 1u);
  EXPECT_EQ(q.ProviderFields()[0].flags, unsigned{pfInUpdate | pfInWhere});
}

}  // namespace
