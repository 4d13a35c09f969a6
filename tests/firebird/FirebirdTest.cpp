// The database access layer against a real embedded Firebird.
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "platform/firebird/Connection.h"
#include "platform/firebird/ParamScanner.h"
#include "platform/firebird/Query.h"
#include "platform/firebird/Value.h"
#include "platform/firebird/ValueText.h"
#include "platform/firebird/Win1252.h"
#include "tests/support/TestDatabase.h"

using testing_support::TestDatabase;

namespace {

// Each case must pass three checks: conversion to the code page, the check with no error, and
// conversion back to the exact UTF-8 it started from. So the mapping must be one-to-one for every
// character used.
TEST(Win1252, ConvertsBothWaysAndRefusesWhatItCannotHold) {
  struct Case {
    std::string utf8;
    std::string win1252;
  } cases[] = {
      {"abc", "abc"},
      {"ação", "a\xE7\xE3o"},
      {"SOLICITACAO_DECLARAÇÃO", "SOLICITACAO_DECLARA\xC7\xC3O"},
      {"€ “x”", "\x80 \x93x\x94"},
      {"", ""},
      // Long ASCII runs around the other characters, at every offset of an 8-byte word.
      {"0123456789abcdefç", "0123456789abcdef\xE7"},
      {"çã0123456789abcdefghij€",
       "\xE7\xE3"
       "0123456789abcdefghij\x80"},
      {"1234567ç1234567ç12345678",
       "1234567\xE7"
       "1234567\xE7"
       "12345678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fb::Utf8ToWin1252(c.utf8), c.win1252) << c.utf8;
    EXPECT_NO_THROW(fb::CheckWin1252(c.utf8)) << c.utf8;
    EXPECT_EQ(fb::Win1252ToUtf8(c.win1252), c.utf8) << c.utf8;
  }
  // Both the converter and the check must refuse each input outright. The inputs mix characters
  // the code page lacks with malformed UTF-8 sequences, some placed after ASCII runs of 8 or 16
  // bytes so the fault is met past a run of plain bytes.
  for (std::string bad :
       {std::string("中文"), std::string("emoji 😀"), std::string("\xC3"), std::string("\xC3\x28"),
        std::string("\xED\xA0\x80"), std::string("0123456789abcdef\xC3"), std::string("01234567中"),
        std::string("0123456789abcdefç0123456789\xFF")}) {
    EXPECT_THROW(fb::Utf8ToWin1252(bad), fb::Error) << bad;
    EXPECT_THROW(fb::CheckWin1252(bad), fb::Error) << bad;
  }
  // The error must name the first character that cannot be held, written as a U+ code point, not
  // just report a failure.
  try {
    fb::Utf8ToWin1252("a中");
    FAIL();
  } catch (const fb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("U+4E2D"), std::string::npos) << e.what();
  }
}

// Every :name outside a string literal, a quoted identifier or a comment becomes "?", and its name
// is recorded in upper case, once per occurrence. In the PSQL body of an execute block, :name is a
// local variable, so only the block's header parameters are markers; a create procedure yields
// none at all.
TEST(ParamScanner, FindsParametersOutsideLiteralsCommentsAndQuotedNames) {
  struct Case {
    std::string sql;
    std::string expected_sql;
    std::vector<std::string> markers;
  } cases[] = {
      {"select * from t where a = :a and b = :B",
       "select * from t where a = ? and b = ?",
       {"A", "B"}},
      {"where x = ':no' and y = :yes", "where x = ':no' and y = ?", {"YES"}},
      {"where x = 'it''s :no' and y = :yes", "where x = 'it''s :no' and y = ?", {"YES"}},
      {"select \"a:b\" from t where c = :c", "select \"a:b\" from t where c = ?", {"C"}},
      {"-- :no\nselect :yes", "-- :no\nselect ?", {"YES"}},
      {"/* :no */ select :yes /* :no2", "/* :no */ select ? /* :no2", {"YES"}},
      {"p.status like :status or q like :Status and :STATUS",
       "p.status like ? or q like ? and ?",
       {"STATUS", "STATUS", "STATUS"}},
      {"x = :a1_$b", "x = ?", {"A1_$B"}},
      {"time '10:30'", "time '10:30'", {}},
      {"execute block (n int = :n) as declare i int; begin i = :n; end",
       "execute block (n int = ?) as declare i int; begin i = :n; end",
       {"N"}},
      {"create procedure p as declare i int; begin i = :i; end",
       "create procedure p as declare i int; begin i = :i; end",
       {}},
  };
  for (const Case& c : cases) {
    fb::ScannedSql s = fb::ScanParams(c.sql);
    EXPECT_EQ(s.sql, c.expected_sql) << c.sql;
    EXPECT_EQ(s.markers, c.markers) << c.sql;
  }
  // markers keeps one entry per "?", while names lists each distinct name once, in first-seen
  // order: ":a :b :a" gives A, B.
  EXPECT_EQ(fb::ScanParams(":a :b :a").names, (std::vector<std::string>{"A", "B"}));
}

// Dates must be exactly YYYY-MM-DD and name a real calendar day, so leap-year 2024-02-29 passes
// and 2023-02-30 is refused. Timestamps take "T" or a space, and missing seconds and fraction are
// printed as zeros with a four-digit fraction.
TEST(Values, ParseStrictlyAndFormatExactly) {
  EXPECT_EQ(fb::FormatDate(fb::ParseDate("2024-02-29")), "2024-02-29");
  for (const char* bad : {"2023-02-30", "2023-13-01", "2023-1-01", "20230101", "", "2023-02-28x"})
    EXPECT_THROW(fb::ParseDate(bad), fb::Error) << bad;
  EXPECT_EQ(fb::FormatTimestamp(fb::ParseTimestamp("2024-01-31T13:05:09.1234")),
            "2024-01-31T13:05:09.1234");
  EXPECT_EQ(fb::FormatTimestamp(fb::ParseTimestamp("2024-01-31 13:05")),
            "2024-01-31T13:05:00.0000");
  EXPECT_EQ(fb::FormatTimestamp(fb::ParseTimestamp("2024-01-31")), "2024-01-31T00:00:00.0000");
  EXPECT_THROW(fb::ParseTimestamp("2024-01-31T25:00"), fb::Error);

  // Decimals are parsed at a fixed scale. Short fractions are padded ("7" at scale 2 gives 7.00)
  // and trailing zeros past the scale are dropped ("1.230" gives 1.23). A nonzero digit past the
  // scale is refused instead ("1.234").
  struct Dec {
    const char* text;
    int scale;
    const char* formatted;
  } decs[] = {{"1234.5", 2, "1234.50"},
              {"-0.01", 2, "-0.01"},
              {"7", 2, "7.00"},
              {"1.230", 2, "1.23"},
              {".5", 2, "0.50"},
              {"-9223372036854775808", 0, "-9223372036854775808"},
              {"12345678901234567.89", 2, "12345678901234567.89"}};
  for (const Dec& d : decs)
    EXPECT_EQ(fb::FormatDecimal(fb::ParseDecimal(d.text, d.scale)), d.formatted) << d.text;
  // Besides malformed forms, a 20-digit integer is refused because it overflows int64. The scale-2
  // case "12345678901234567.89" above passes, since its unscaled value 1234567890123456789 still
  // fits.
  for (const char* bad : {"1.234", "abc", "1.", "", "-", "1e5", "99999999999999999999"})
    EXPECT_THROW(fb::ParseDecimal(bad, 2), fb::Error) << bad;
}

// The reply writer's allocation-free forms say exactly what the string forms say, at the edges
// of each field's width too, and with values no database row holds.
TEST(Values, WrittenFormsAreTheFormattedOnes) {
  // Writes into a buffer of kFormattedMax bytes. A null end means the writer declined, shown as
  // "(none)" so it can be compared like any other text.
  auto written = [](auto write, const auto& v) {
    char buf[fb::kFormattedMax];
    char* end = write(buf, v);
    return end ? std::string(buf, end) : std::string("(none)");
  };
  // The later entries hold fields no row could hold: year 10000, month 100, negative day, fraction
  // 10000. The expected text comes from printf with the same widths, so the writers must pad to
  // the width, widen past it, and place a minus sign as printf does: year -5 gives "-005".
  const fb::Timestamp timestamps[] = {
      {{2024, 1, 31}, {13, 5, 9, 1234}},        {{1, 1, 1}, {0, 0, 0, 0}},
      {{9999, 12, 31}, {23, 59, 59, 9999}},     {{999, 7, 4}, {7, 8, 9, 5}},
      {{10000, 100, -1}, {100, -1, 60, 10000}}, {{-5, 0, 0}, {-1, 0, 0, -20}}};
  for (const fb::Timestamp& ts : timestamps) {
    char expected[256];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", ts.date.year, ts.date.month,
                  ts.date.day);
    EXPECT_EQ(written(fb::WriteDate, ts.date), expected);
    EXPECT_EQ(fb::FormatDate(ts.date), expected);
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02d.%04d", ts.date.year,
                  ts.date.month, ts.date.day, ts.time.hour, ts.time.minute, ts.time.second,
                  ts.time.fraction);
    EXPECT_EQ(written(fb::WriteTimestamp, ts), expected);
    EXPECT_EQ(fb::FormatTimestamp(ts), expected);
    std::snprintf(expected, sizeof expected, "%02d:%02d:%02d.%04d", ts.time.hour, ts.time.minute,
                  ts.time.second, ts.time.fraction);
    EXPECT_EQ(written(fb::WriteTime, ts.time), expected);
    EXPECT_EQ(fb::FormatTime(ts.time), expected);
  }
  // Pairs of unscaled value and scale. Scale 4 on 5 needs leading zeros after the point
  // ("0.0005"). The magnitude of INT64_MIN does not fit in int64, so its rows show every digit
  // still comes out, before or after the point.
  struct Dec {
    fb::Decimal d;
    std::string text;
  } decs[] = {{{123450, 2}, "1234.50"},
              {{-1, 2}, "-0.01"},
              {{5, 4}, "0.0005"},
              {{-12, 0}, "-12"},
              {{7, -3}, "7"},  // a negative scale writes the digits as they are
              {{INT64_MIN, 0}, "-9223372036854775808"},
              {{INT64_MIN, 19}, "-0.9223372036854775808"},
              {{INT64_MAX, 18}, "9.223372036854775807"},
              {{1, 64}, "0." + std::string(63, '0') + "1"}};
  // Scale 64 needs 66 characters ("0.", 63 zeros, "1") and is still written. The case below needs
  // 67.
  for (const Dec& c : decs) {
    EXPECT_EQ(written(fb::WriteDecimal, c.d), c.text);
    EXPECT_EQ(fb::FormatDecimal(c.d), c.text);
  }
  // Past the room of a buffer: only the string form.
  EXPECT_EQ(written(fb::WriteDecimal, fb::Decimal{3, 65}), "(none)");
  EXPECT_EQ(fb::FormatDecimal({3, 65}), "0." + std::string(64, '0') + "3");
}

// A fresh database and an open connection for each test. The database is declared first, so the
// connection is destroyed before it.
class FirebirdDb : public ::testing::Test {
 protected:
  void SetUp() override {
    conn.Params() = db.ConnectionParams();
    conn.Open();
  }
  TestDatabase db;
  fb::Connection conn;
};

// Parameter lookup ignores case ("S" finds :s), and std::monostate binds NULL. Each column is read
// back with the variant alternative its type maps to.
TEST_F(FirebirdDb, ValuesRoundTripThroughEveryColumnType) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText(
      "insert into patrimonio (DATA_CADASTRO, SERIE, OBJETO, CUSTO_ATUAL, STATUS) "
      "values (:d, :s, :o, :c, :st)");
  q.FindParam("d")->value = fb::Date{2024, 2, 29};
  q.FindParam("S")->value = int64_t{-7};
  q.FindParam("o")->value = std::string("Balança analítica €");
  q.FindParam("c")->value = fb::Decimal{123456789012345678, 2};
  q.FindParam("st")->value = true;
  EXPECT_EQ(q.ExecSQL(), 1);

  q.SetText("insert into EXPEDICAO_SAIDA (DATASAIDA, NUMERO_SOLICITACAO) values (:t, :n)");
  q.FindParam("t")->value = fb::Timestamp{{2024, 1, 31}, {23, 59, 58, 1234}};
  q.FindParam("n")->value = std::monostate{};
  EXPECT_EQ(q.ExecSQL(), 1);

  // Each table holds the one row inserted above, so the cross join yields exactly one row, and the
  // second Next must be false.
  q.SetText("select p.*, e.DATASAIDA, e.NUMERO_SOLICITACAO from patrimonio p, EXPEDICAO_SAIDA e");
  q.Open();
  ASSERT_TRUE(q.Next());
  // Finds a column by name with a linear search. An unknown name is reported and yields a null
  // Value, so the assertion that follows fails rather than crashing.
  auto field = [&](const char* name) {
    for (size_t i = 0; i < q.Fields().size(); ++i)
      if (q.Fields()[i].name == name) return q.Get(i);
    ADD_FAILURE() << name;
    return fb::Value{};
  };
  EXPECT_EQ(std::get<fb::Date>(field("DATA_CADASTRO")), (fb::Date{2024, 2, 29}));
  EXPECT_EQ(std::get<int64_t>(field("SERIE")), -7);
  EXPECT_EQ(std::get<std::string>(field("OBJETO")), "Balança analítica €");
  EXPECT_EQ(fb::FormatDecimal(std::get<fb::Decimal>(field("CUSTO_ATUAL"))), "1234567890123456.78");
  EXPECT_EQ(std::get<bool>(field("STATUS")), true);
  EXPECT_TRUE(fb::IsNull(field("NUMERO_SOLICITACAO")));
  EXPECT_EQ(fb::FormatTimestamp(std::get<fb::Timestamp>(field("DATASAIDA"))),
            "2024-01-31T23:59:58.1234");
  EXPECT_FALSE(q.Next());
  q.Close();
}

// Row text reaches the caller as UTF-8 in one pass from the row buffer: the same text Get gives,
// appended after what the caller already holds; NULL and other columns leave it untouched.
TEST_F(FirebirdDb, RowTextIsAppendedAsUtf8OnlyForTextColumns) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText(
      "select cast('ação' as char(6)), cast('Balança € “x”' as varchar(20)), "
      "cast('' as varchar(3)), cast(null as varchar(5)), cast(null as char(2)), 7, "
      "cast('2024-01-31' as date) from rdb$database");
  q.Open();
  ASSERT_TRUE(q.Next());
  // Columns 0–2 are text, including an empty varchar, which still counts. Columns 3–4 are NULL
  // text, 5 is an integer and 6 a date; all of these must return false and leave the output
  // untouched.
  struct Case {
    size_t field;
    bool text;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {5, false}, {6, false}};
  for (const Case& c : cases) {
    // Starting with a quote shows the text is appended after existing content, not written over
    // it.
    std::string out = "\"";
    EXPECT_EQ(q.AppendText(c.field, out), c.text) << c.field;
    if (c.text)
      EXPECT_EQ(out, "\"" + std::get<std::string>(q.Get(c.field))) << c.field;
    else
      EXPECT_EQ(out, "\"") << c.field;
  }
  // char(6) is padded: 'ação' is four characters, so two trailing spaces come back.
  std::string padded;
  ASSERT_TRUE(q.AppendText(0, padded));
  EXPECT_EQ(padded, "ação  ");
  q.Close();
}

// One statement run again and again: whole numbers go in the parameters' own types when they
// fit, nulls come between values, and what does not fit is still converted or refused.
TEST_F(FirebirdDb, ParametersTakeEachExecutesValuesWhateverTheLastHeld) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText(
      "select cast(:s as smallint), cast(:i as integer), cast(:n as numeric(9,2)), "
      "cast(:b as numeric(18,4)) from rdb$database");
  // A default-constructed Value is the null the cases insert between values.
  const fb::Value null;
  auto whole = [](int64_t x) { return fb::Value{x}; };
  auto dec = [](int64_t unscaled, int scale) { return fb::Value{fb::Decimal{unscaled, scale}}; };
  struct Case {
    std::vector<fb::Value> in;
    std::vector<std::string> out;  // empty: the database refuses the values
  } cases[] = {
      {{whole(12), whole(70000), dec(12345, 2), dec(-5, 4)}, {"12", "70000", "123.45", "-0.0005"}},
      {{null, null, null, null}, {"<null>", "<null>", "<null>", "<null>"}},
      {{whole(32767), whole(INT32_MIN), dec(INT32_MAX, 2), dec(INT64_MAX, 4)},
       {"32767", "-2147483648", "21474836.47", "922337203685477.5807"}},
      {{null, whole(5), null, dec(1, 0)}, {"<null>", "5", "<null>", "1.0000"}},
      {{whole(40000), whole(1), null, null}, {}},
      {{whole(-32768), whole(int64_t{1} << 31), null, null}, {}},
      {{whole(1), whole(2), dec(1, 1), whole(5)}, {"1", "2", "0.10", "5.0000"}},
      {{dec(70, 1), null, dec(2147483, 0), null}, {"7", "<null>", "2147483.00", "<null>"}},
      {{null, null, dec(INT32_MAX, 0), null}, {}},  // 2147483647.00 is past numeric(9,2)
      {{whole(-7), whole(-7), dec(-7, 2), dec(-7, 4)}, {"-7", "-7", "-0.07", "-0.0007"}},
  };
  // Renders values as the cases' out lists do. Anything neither null nor int64 is taken as a
  // Decimal, and std::get throws bad_variant_access otherwise.
  auto text = [](const fb::Value& v) -> std::string {
    if (fb::IsNull(v)) return "<null>";
    if (auto* x = std::get_if<int64_t>(&v)) return std::to_string(*x);
    return fb::FormatDecimal(std::get<fb::Decimal>(v));
  };
  // The same prepared statement runs for every case. Values are assigned by position, overwriting
  // whatever type the previous case left. Refused cases include 40000 for a smallint and 2^31 for
  // an integer.
  for (const Case& k : cases) {
    for (size_t i = 0; i < k.in.size(); ++i) q.Params()[i].value = k.in[i];
    std::string shown;
    // Used only in failure messages, to tell which case failed.
    for (const fb::Value& v : k.in) shown += text(v) + " ";
    if (k.out.empty()) {
      EXPECT_THROW(q.Open(), fb::Error) << shown;
      continue;
    }
    q.Open();
    ASSERT_TRUE(q.Next()) << shown;
    std::vector<std::string> got;
    for (size_t i = 0; i < k.out.size(); ++i) got.push_back(text(q.Get(i)));
    EXPECT_EQ(got, k.out) << shown;
    q.Close();
  }
}

TEST_F(FirebirdDb, BlobsAndQuotedAccentedColumnsKeepEveryByte) {
  std::string image;
  // 7 is coprime with 256, so i * 7 cycles through every byte value, zero included, across 100000
  // bytes.
  for (int i = 0; i < 100000; ++i) image.push_back(static_cast<char>(i * 7));
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("insert into cad_emitente (IMAGEM, RAZAO_SOCIAL) values (:img, :r)");
  q.FindParam("img")->value = fb::Bytes{image};
  q.FindParam("r")->value = std::string("Laboratório");
  ASSERT_EQ(q.ExecSQL(), 1);
  // The quoted identifier carries accented characters and must reach the server converted like any
  // other text.
  q.SetText("insert into configuracoes (\"SOLICITACAO_DECLARAÇÃO\") values (:t)");
  q.FindParam("t")->value = std::string(40000, 'x');  // longer than a VARCHAR message can carry
  EXPECT_THROW(q.ExecSQL(), fb::Error);               // the column holds 1000
  q.FindParam("t")->value = std::string("Declaração ação");
  ASSERT_EQ(q.ExecSQL(), 1);

  q.SetText("select IMAGEM, RAZAO_SOCIAL from cad_emitente");
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(std::get<fb::Bytes>(q.Get(0)).data, image);
  EXPECT_EQ(std::get<std::string>(q.Get(1)), "Laboratório");
  q.Close();
  q.SetText("select c.\"SOLICITACAO_DECLARAÇÃO\" from configuracoes c");
  q.Open();
  ASSERT_TRUE(q.Next());
  // The column name comes back as UTF-8, the same text the statement used.
  EXPECT_EQ(q.Fields()[0].name, "SOLICITACAO_DECLARAÇÃO");
  EXPECT_EQ(std::get<std::string>(q.Get(0)), "Declaração ação");
}

// A character the code page cannot hold must fail before anything reaches the table. The separate
// connection's count of zero rows confirms nothing was written.
TEST_F(FirebirdDb, TextTheCodePageCannotHoldIsAnErrorAndWritesNothing) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("insert into cad_matriz (DESCRICAO) values (:d)");
  q.FindParam("d")->value = std::string("água 水");
  EXPECT_THROW(q.ExecSQL(), fb::Error);
  EXPECT_EQ(db.Lines("select count(*) from cad_matriz"), (std::vector<std::string>{"0"}));
}

// The three spellings fold to one upper-case name, so one value serves all three markers. 'F%'
// matches only 'FE', so only row 2 comes back.
TEST_F(FirebirdDb, OneParameterNamedThriceTakesOneValueEverywhere) {
  db.Run(std::vector<std::string>{
      "insert into solicitacao_ensaio (STATUS, NUMERO_SOLICIT) values ('AB', '1')",
      "insert into solicitacao_ensaio (STATUS, NUMERO_SOLICIT) values ('FE', '2')"});
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText(
      "select NUMERO_SOLICIT from solicitacao_ensaio where status like :status and "
      "(status like :Status or status like :STATUS)");
  ASSERT_EQ(q.Params().size(), 1u);
  q.Params()[0].value = std::string("F%");
  q.Open();
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(std::get<std::string>(q.Get(0)), "2");
  EXPECT_FALSE(q.Next());
}

// origin joins the base relation and column with a dot, even when the select list renames the
// column. The computed expression has no base table or column. The statement's own column list
// keeps relation, name and alias apart.
TEST_F(FirebirdDb, DescribesColumnsWithKeysIdentityAndOrigins) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("select u.CODIGO, u.\"NOME COMPLETO\" as NOME, 1 + 1 as DOIS from cad_usuario u");
  q.Open();
  const auto& f = q.Fields();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].origin, "CAD_USUARIO.CODIGO");
  EXPECT_EQ(f[0].base_table, "CAD_USUARIO");
  EXPECT_EQ(f[0].base_column, "CODIGO");
  EXPECT_TRUE(f[0].primary_key);
  EXPECT_TRUE(f[0].identity);
  EXPECT_FALSE(f[0].computed);
  EXPECT_EQ(f[1].name, "NOME");
  EXPECT_EQ(f[1].origin, "CAD_USUARIO.NOME COMPLETO");
  EXPECT_EQ(f[1].type, fb::DataType::String);
  EXPECT_EQ(f[1].size, 150);
  EXPECT_FALSE(f[1].primary_key);
  EXPECT_FALSE(f[1].identity);
  EXPECT_TRUE(f[2].base_table.empty());
  EXPECT_TRUE(f[2].base_column.empty());
  const auto& cols = q.GetStatement()->Columns();
  EXPECT_EQ(cols[1].relation, "CAD_USUARIO");
  EXPECT_EQ(cols[1].name, "NOME COMPLETO");
  EXPECT_EQ(cols[1].alias, "NOME");
}

// FieldDefs declares fields the result must contain. Open fails with the exact message naming the
// missing one and leaves the query inactive.
TEST_F(FirebirdDb, DeclaredFieldsMustBeInTheResult) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("select CODIGO from cad_matriz");
  fb::FieldDef codigo, descricao;
  codigo.name = "CODIGO";
  descricao.name = "DESCRICAO";
  q.FieldDefs() = {codigo, descricao};
  try {
    q.Open();
    FAIL();
  } catch (const fb::Error& e) {
    EXPECT_STREQ(e.what(), "Field 'DESCRICAO' not found");
  }
  EXPECT_FALSE(q.Active());
}

// Server errors carry the server's own text, including the unknown column's name. Whitespace-only
// text and a query with no connection also throw.
TEST_F(FirebirdDb, ErrorsCarryTheDatabaseMessage) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("select NOPE from cad_matriz");
  try {
    q.Open();
    FAIL();
  } catch (const fb::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Column unknown"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("NOPE"), std::string::npos) << e.what();
  }
  q.SetText("  \n ");
  EXPECT_THROW(q.Open(), fb::Error);
  fb::Query unbound;
  unbound.SetText("select 1 from rdb$database");
  EXPECT_THROW(unbound.Open(), fb::Error);
}

// Only the committed insert survives the rollback, and after the rollback no transaction is left
// open. ExecSQL returns the affected row count, zero for an update that matches nothing.
TEST_F(FirebirdDb, TransactionsCommitAndRollBack) {
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("insert into cad_matriz (DESCRICAO) values (:d)");
  conn.StartTransaction();
  EXPECT_TRUE(conn.InTransaction());
  q.FindParam("d")->value = std::string("kept");
  q.ExecSQL();
  conn.Commit();
  conn.StartTransaction();
  q.FindParam("d")->value = std::string("dropped");
  q.ExecSQL();
  conn.Rollback();
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_EQ(db.Lines("select DESCRICAO from cad_matriz"), (std::vector<std::string>{"kept"}));

  q.SetText("update cad_matriz set DESCRICAO = 'x' where DESCRICAO = :d");
  q.FindParam("d")->value = std::string("nothing");
  EXPECT_EQ(q.ExecSQL(), 0);
}

// The block inserts 25 rows, m0 to m24. After 10 are read the cursor must stay active, and the
// remaining 15 are still there to read.
TEST_F(FirebirdDb, PartialFetchLeavesTheCursorOpenUntilClosed) {
  db.Run(
      "execute block as declare i int = 0; begin while (i < 25) do begin "
      "insert into cad_matriz (DESCRICAO) values ('m' || :i); i = i + 1; end end");
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("select DESCRICAO from cad_matriz order by CODIGO");
  q.Open();
  int n = 0;
  while (n < 10 && q.Next()) ++n;
  EXPECT_TRUE(q.Active());
  while (q.Next()) ++n;
  EXPECT_EQ(n, 25);
  q.Close();
  EXPECT_FALSE(q.Active());
}

// No connection is needed, because parameters come from the text alone. A parameter whose name
// reappears keeps its type and value, matched regardless of case (:a then :A). B is dropped and C
// is new, in the order of the new text.
TEST_F(FirebirdDb, SettingTextKeepsKnownParametersAndDropsOthers) {
  fb::Query q;
  q.SetText("select * from t where a = :a and b = :b");
  q.FindParam("A")->type = fb::DataType::Integer;
  q.FindParam("A")->value = int64_t{5};
  q.SetText("select * from t where a = :A and c = :c");
  ASSERT_EQ(q.Params().size(), 2u);
  EXPECT_EQ(q.Params()[0].type, fb::DataType::Integer);
  EXPECT_EQ(std::get<int64_t>(q.Params()[0].value), 5);
  EXPECT_EQ(q.Params()[1].name, "C");
}

}  // namespace
