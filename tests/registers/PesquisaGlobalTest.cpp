// The free query provider: whatever the client's text says, end to end over TCP.
#include <thread>

#include "tests/registers/RegistersFixture.h"

namespace registers_test {
namespace {

using PesquisaGlobalTest = RegistersTest;
// ProviderOf maps this class to DS_ProviderGlobal.
const std::string kGlobal = "TProviderPesquisaGlobal";

// Builds the CommandText member that Read appends after Params.
std::string Text(const std::string& sql) { return "\"CommandText\":" + Quote(sql); }

// Each field of a read as "NAME type(size) flags marks".
Lines Described(const rapidjson::Value& result) {
  Lines out;
  for (const auto& f : result["Data"]["Metadata"]["Fields"].GetArray()) {
    // Builds each line from Name, Type, Size when present, the concatenated ProviderFlags and the
    // RO, RQ and AI marks.
    std::string s = std::string(f["Name"].GetString()) + " " + f["Type"].GetString();
    // Size is only shown for fields whose metadata carries one, such as strings.
    if (f.HasMember("Size")) s += "(" + std::to_string(f["Size"].GetInt()) + ")";
    std::string flags;
    for (const auto& flag : f["ProviderFlags"].GetArray()) flags += flag.GetString();
    // A field with no provider flags shows "-", so each line keeps the same number of parts.
    s += " " + (flags.empty() ? std::string("-") : flags);
    if (f["ReadOnly"].GetBool()) s += " RO";
    if (f["Required"].GetBool()) s += " RQ";
    if (f["AutoInc"].GetBool()) s += " AI";
    out.push_back(s);
  }
  return out;
}

// Covers a session that has no text yet, then one whose text and parameter values persist across
// reads. A text the database rejects still replaces the stored one.
TEST_F(PesquisaGlobalTest, WithoutATextItFailsClearlyAndThenRunsTheLastTextItWasGiven) {
  db.Run({"insert into cad_matriz (DESCRICAO) values ('m1')",
          "insert into cad_matriz (DESCRICAO) values ('m2')",
          "insert into cad_matriz (DESCRICAO) values ('m3')"});
  auto c = Connect();
  // Before any text is sent, the stored command has no parameters.
  EXPECT_EQ(JsonText(c->Result(kGlobal + ".AS_GetParams", Args("DS_ProviderGlobal"))["Params"]),
            "[]");
  // Both reading and executing refuse the empty stored text with code -32000 and the same message.
  for (const char* op : {".AS_GetRecords", ".AS_Execute"}) {
    try {
      c->Result(kGlobal + op, Args("DS_ProviderGlobal"));
      // Reached only if the call did not throw.
      ADD_FAILURE() << op << " ran the empty stored text";
    } catch (const RpcFailure& e) {
      EXPECT_EQ(e.code, -32000) << op;
      EXPECT_STREQ(e.what(), "Command text must not be empty") << op;
    }
  }
  // The module lives on; a parameter the client gives no value is null.
  auto none = Read(*c, kGlobal, "[]",
                   Text("select CODIGO, DESCRICAO from cad_matriz where CODIGO >= :DESDE "
                        "order by CODIGO"));
  // With DESDE null, CODIGO >= null is never true, so no rows return.
  EXPECT_EQ(RowsOf(none), Rows{});
  // No CommandText is sent, so the stored text runs with DESDE set to 2.
  auto from2 = Read(*c, kGlobal, ParamList({{"DESDE", "2"}}));
  EXPECT_EQ(RowsOf(from2), (Rows{{"2", "m2"}, {"3", "m3"}}));
  // Text and parameter stay, and the text runs again.
  db.Run("insert into cad_matriz (DESCRICAO) values ('m4')");
  // Neither text nor parameters are sent. DESDE keeps 2, and the new m4 appears.
  auto again = Read(*c, kGlobal);
  EXPECT_EQ(RowsOf(again), (Rows{{"2", "m2"}, {"3", "m3"}, {"4", "m4"}}));

  // A text the database rejects fails with its message; it is still the last text sent.
  for (const std::string& extra : {Text("select * from nao_existe"), std::string()}) {
    // The first pass sends the bad text. The second sends none and reruns it, showing the rejected
    // text was stored.
    try {
      Read(*c, kGlobal, "[]", extra);
      ADD_FAILURE() << "a text naming no table ran";
    } catch (const RpcFailure& e) {
      EXPECT_EQ(e.code, -32000);
      // The database's message names the table in upper case.
      EXPECT_NE(std::string(e.what()).find("NAO_EXISTE"), std::string::npos) << e.what();
    }
  }
  // A new valid text replaces the failing one.
  auto back = Read(*c, kGlobal, "[]", Text("select DESCRICAO from cad_matriz where CODIGO = 1"));
  EXPECT_EQ(RowsOf(back), (Rows{{"m1"}}));
}

// Each case's field metadata must come from the database for that text. This includes keys,
// required columns, computed and expression columns, blobs and aliases.
TEST_F(PesquisaGlobalTest, EachResultBringsItsOwnFieldsWithFlagsFromTheDatabase) {
  // The key has no generator, NOME is not null, and DOBRO is computed from ID.
  db.Run(
      "create table chave_manual (ID integer not null primary key, NOME varchar(30) not null, "
      "NOTA varchar(10), DOBRO computed by (ID * 2))");
  db.Run({"insert into chave_manual (ID, NOME) values (7, 'sete')",
          "insert into cad_matriz (DESCRICAO) values ('Solo')",
          "insert into cad_usuario (USUARIO, \"NOME COMPLETO\") values ('ana', 'Ana Lúcia')",
          "insert into cad_emitente (EMIAL, IMAGEM) values ('lab@orvalis.example', x'FF00')"});
  // fields are lines as Described writes them, and rows as RowsOf writes them.
  struct Case {
    const char* sql;
    Lines fields;
    Rows rows;
  } cases[] = {
      {"select m.CODIGO, m.DESCRICAO, m.CODIGO + 1 as PROXIMO, 'x' as FIXO from cad_matriz m",
       {"CODIGO integer UWK AI", "DESCRICAO string(500) UW", "PROXIMO integer - RO",
        "FIXO fixedstring(1) - RO"},
       {{"1", "Solo", "2", "x"}}},
      // A key the database does not generate, columns it requires, a computed column.
      {"select * from chave_manual",
       {"ID integer UWK RQ", "NOME string(30) UW RQ", "NOTA string(10) UW", "DOBRO integer - RO"},
       {{"7", "sete", "<null>", "14"}}},
      // A blob never locates rows; columns of a second table still say what they are.
      {"select e.IMAGEM, e.EMIAL, u.\"NOME COMPLETO\" from cad_emitente e cross join cad_usuario u",
       {"IMAGEM blob U", "EMIAL string(250) UW", "NOME COMPLETO string(150) UW"},
       {{"/wA=", "lab@orvalis.example", "Ana Lúcia"}}},
      {"select DESCRICAO as NOME from cad_matriz", {"NOME string(500) UW"}, {{"Solo"}}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    // Each read replaces the stored text, so the fields must change from case to case.
    auto r = Read(*c, kGlobal, "[]", Text(k.sql));
    EXPECT_EQ(Described(r), k.fields) << k.sql;
    EXPECT_EQ(RowsOf(r), k.rows) << k.sql;
  }
}

// A join with aliased columns is read. The delta then modifies, inserts and deletes through the
// aliases, and only cad_matriz is written.
TEST_F(PesquisaGlobalTest, ChangesGoToTheFirstTableAfterFromThroughTheAliasedColumns) {
  db.Run({"insert into cad_matriz (DESCRICAO) values ('Solo')",
          "insert into cad_matriz (DESCRICAO) values ('Água')",
          "insert into portaria (DESCRICAO) values ('P1')"});
  auto c = Connect();
  // ID, NOME and PORTARIA are aliases. cad_matriz is the first table after FROM.
  auto read = Read(*c, kGlobal, "[]",
                   Text("select m.CODIGO as ID, m.DESCRICAO as NOME, p.DESCRICAO as PORTARIA "
                        "from cad_matriz m join portaria p on p.CODIGO = 1 order by m.CODIGO"));
  auto old = RowObjects(read);
  ASSERT_EQ(old.size(), 2u);
  // One Delta holds a modify, an insert and a delete. The PORTARIA values belong to the joined
  // table.
  auto applied = Apply(
      *c, kGlobal,
      "[" + Modify(old[0], "{\"NOME\":\"Solo argiloso\",\"PORTARIA\":\"mudada\"}") + "," +
          Insert("{\"NOME\":\"Efluente\",\"PORTARIA\":\"ignorada\"}") + "," + Delete(old[1]) + "]");
  EXPECT_TRUE(Failures(applied).empty()) << JsonText(applied);
  // Row 1 is renamed, row 2 is deleted, and the insert gets the generated CODIGO 3.
  EXPECT_EQ(db.Lines("select CODIGO || '|' || DESCRICAO from cad_matriz order by CODIGO"),
            (Lines{"1|Solo argiloso", "3|Efluente"}));
  // portaria keeps its value, so PORTARIA changes were dropped.
  EXPECT_EQ(db.Lines("select CODIGO || '|' || DESCRICAO from portaria"), (Lines{"1|P1"}));
}

// Each returned parameter carries a DataType: a text value gives string, a number gives integer,
// and a null keeps its declared type.
TEST_F(PesquisaGlobalTest, ExecuteReturnsTheParametersTypedByTheirValues) {
  db.Run("insert into cad_usuario (USUARIO) values ('ana')");
  auto c = Connect();
  // F has no DataType, S declares string with a null value, and C is a bare number.
  auto r = c->Result(kGlobal + ".AS_Execute",
                     Args("DS_ProviderGlobal",
                          Text("update cad_usuario set FUNCAO = :F, SENHA = :S where CODIGO = :C") +
                              ",\"Params\":[{\"Name\":\"F\",\"Value\":\"Gerente\"},"
                              "{\"Name\":\"S\",\"DataType\":\"string\",\"Value\":null},"
                              "{\"Name\":\"C\",\"Value\":1}]"));
  EXPECT_EQ(JsonText(r["Params"]),
            "[{\"Name\":\"F\",\"DataType\":\"string\",\"Value\":\"Gerente\"},"
            "{\"Name\":\"S\",\"DataType\":\"string\",\"Value\":null},"
            "{\"Name\":\"C\",\"DataType\":\"integer\",\"Value\":1}]");
  // coalesce shows SENHA was set to null, as '-'.
  EXPECT_EQ(db.Lines("select FUNCAO || '|' || coalesce(SENHA, '-') from cad_usuario"),
            (Lines{"Gerente|-"}));
  // The parameters keep their values and types for the next request.
  EXPECT_EQ(JsonText(c->Result(kGlobal + ".AS_GetParams", Args("DS_ProviderGlobal"))["Params"]),
            JsonText(r["Params"]));
}

// Two connections are two sessions. Each keeps the text it was given, even while both read at
// once.
TEST_F(PesquisaGlobalTest, SessionsKeepTheirOwnTextsAndRows) {
  db.Run({"insert into cad_usuario (USUARIO) values ('ana')",
          "insert into cad_matriz (DESCRICAO) values ('Solo')"});
  auto users = Connect();
  auto matrices = Connect();
  // Each Read stores its text in that session only.
  Read(*users, kGlobal, "[]", Text("select CODIGO, USUARIO, \"NOME COMPLETO\" from cad_usuario"));
  Read(*matrices, kGlobal, "[]", Text("select CODIGO, DESCRICAO from cad_matriz"));
  // Both at once, neither sees the other's text.
  auto loop = [&](RpcClient& c, const Lines& fields, const Rows& rows, int& faults) {
    // Each thread rereads its session's stored text 20 times without sending one.
    for (int i = 0; i < 20; ++i) {
      auto r = Read(c, kGlobal);
      // Mismatches are counted and checked after the join rather than asserted inside the thread.
      if (Described(r) != fields || RowsOf(r) != rows) ++faults;
    }
  };
  int users_faults = 0, matrices_faults = 0;
  // std::ref passes the client and the counter by reference, so the loop's writes reach
  // users_faults.
  std::thread t1(
      loop, std::ref(*users),
      Lines{"CODIGO integer UWK AI", "USUARIO string(250) UW", "NOME COMPLETO string(150) UW"},
      Rows{{"1", "ana", "<null>"}}, std::ref(users_faults));
  std::thread t2(loop, std::ref(*matrices),
                 Lines{"CODIGO integer UWK AI", "DESCRICAO string(500) UW"}, Rows{{"1", "Solo"}},
                 std::ref(matrices_faults));
  // Both threads must finish before their counters are read.
  t1.join();
  t2.join();
  EXPECT_EQ(users_faults, 0);
  EXPECT_EQ(matrices_faults, 0);

  // Each session's changes go to its own text's table.
  auto a = Apply(*users, kGlobal,
                 "[" +
                     Modify("{\"CODIGO\":1,\"USUARIO\":\"ana\",\"NOME COMPLETO\":null}",
                            "{\"USUARIO\":\"ana2\",\"NOME COMPLETO\":\"Ana Lúcia\"}") +
                     "]");
  // Each Apply goes to the table of its own session's text.
  auto b = Apply(
      *matrices, kGlobal,
      "[" + Modify("{\"CODIGO\":1,\"DESCRICAO\":\"Solo\"}", "{\"DESCRICAO\":\"Seco\"}") + "]");
  EXPECT_TRUE(Failures(a).empty()) << JsonText(a);
  EXPECT_TRUE(Failures(b).empty()) << JsonText(b);
  EXPECT_EQ(db.Lines("select USUARIO || '|' || \"NOME COMPLETO\" from cad_usuario"),
            (Lines{"ana2|Ana Lúcia"}));
  EXPECT_EQ(db.Lines("select DESCRICAO from cad_matriz"), (Lines{"Seco"}));

  // A new session starts from the empty stored text.
  auto fresh = Connect();
  // A new session has no stored text, so the read fails as in the first test.
  EXPECT_THROW(Read(*fresh, kGlobal), RpcFailure);
}

}  // namespace
}  // namespace registers_test
