// Login, users and permissions, end to end over TCP.
#include "tests/registers/RegistersFixture.h"

namespace registers_test {
namespace {

using AccessTest = RegistersTest;

TEST_F(AccessTest, LoginIsPlainEqualityOnBothValues) {
  db.Run(
      {"insert into cad_usuario (USUARIO, SENHA, \"NOME COMPLETO\", FUNCAO) "
       "values ('ana', 's1', 'Ana Lúcia', 'Analista')",
       "insert into cad_usuario (USUARIO, SENHA) values ('Bob', 'Segredo')",
       "insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('dup', 'x', 'Primeiro')",
       "insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('dup', 'x', 'Segundo')",
       "insert into cad_usuario (USUARIO, SENHA) values ('joão', 'senha1')",
       "insert into cad_usuario (USUARIO, SENHA) values ('carla', null)"});
  struct Case {
    const char* usuario;  // JSON values
    const char* senha;
    Lines codes;  // CODIGO of each row back, sorted
  } cases[] = {
      {"\"ana\"", "\"s1\"", {"1"}},
      {"\"ANA\"", "\"s1\"", {}},       // no case folding of the user name
      {"\"Bob\"", "\"segredo\"", {}},  // nor of the password
      {"\"bob\"", "\"Segredo\"", {}},
      {"\"ana\"", "\"s2\"", {}},  // a known name with another password
      {"\"an%\"", "\"s1\"", {}},  // no pattern matching
      {"\"ana\"", "\"%\"", {}},
      {"null", "null", {}},
      {"\"ana\"", "null", {}},
      {"null", "\"s1\"", {}},
      {"\"carla\"", "null", {}},         // a null password never equals a null parameter
      {"\"dup\"", "\"x\"", {"3", "4"}},  // same name and password: both users
      {"\"joão\"", "\"senha1\"", {"5"}},
      {"\"JOÃO\"", "\"senha1\"", {}},
  };
  auto c = Connect();
  auto first = Read(*c, "TProviderLogin", ParamList({{"USUARIO", "\"ana\""}, {"SENHA", "\"s1\""}}));
  // The whole user record comes back, password included.
  EXPECT_EQ(RowsOf(first), (Rows{{"1", "ana", "s1", "Ana Lúcia", "Analista"}}));
  const std::string log_before = server->LogText();
  for (const Case& k : cases) {
    auto r = Read(*c, "TProviderLogin", ParamList({{"USUARIO", k.usuario}, {"SENHA", k.senha}}));
    EXPECT_EQ(Sorted(Column(r, "CODIGO")), k.codes) << k.usuario << " / " << k.senha;
    EXPECT_EQ(r["RecsOut"].GetInt(), static_cast<int>(k.codes.size())) << k.usuario;
  }
  // Refused pairs are no error and leave no trace.
  EXPECT_EQ(server->LogText(), log_before);
  // Parameter names match without regard to case.
  auto lower =
      Read(*c, "TProviderLogin",
           "[{\"Name\":\"usuario\",\"Value\":\"Bob\"},{\"Name\":\"Senha\",\"Value\":\"Segredo\"}]");
  EXPECT_EQ(Column(lower, "CODIGO"), (Lines{"2"}));
  // The login dataset takes changes like any other.
  auto changed = Apply(*c, "TProviderLogin",
                       "[" + Modify(RowObjects(lower)[0], "{\"FUNCAO\":\"Gerente\"}") + "]");
  EXPECT_TRUE(Failures(changed).empty()) << JsonText(changed);
  EXPECT_EQ(db.Lines("select FUNCAO from cad_usuario where CODIGO = 2"), (Lines{"Gerente"}));
}

TEST_F(AccessTest, UsersRegisterWritesTheQuotedFullNameAndTheLoginSeesWhatItWrote) {
  db.Run("insert into cad_usuario (USUARIO, SENHA, FUNCAO) values ('ana', 's1', 'Analista')");
  auto c = Connect();
  auto inserted = Apply(*c, "TProviderUsuario",
                        "[" +
                            Insert("{\"USUARIO\":\"José\",\"SENHA\":\"9f86d081\","
                                   "\"NOME COMPLETO\":\"José Ávila\",\"FUNCAO\":\"Técnico\"}") +
                            "]");
  EXPECT_TRUE(Failures(inserted).empty()) << JsonText(inserted);
  EXPECT_EQ(db.Lines("select CODIGO || '|' || coalesce(\"NOME COMPLETO\", '-') from cad_usuario "
                     "order by CODIGO"),
            (Lines{"1|-", "2|José Ávila"}));

  // Every user comes back (in no set order), each with the password as written.
  auto all = Read(*c, "TProviderUsuario");
  Rows users = RowsOf(all);
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (Rows{{"1", "ana", "s1", "<null>", "Analista"},
                         {"2", "José", "9f86d081", "José Ávila", "Técnico"}}));
  auto row_of = [](const rapidjson::Value& read, const std::string& code) {
    for (const std::string& row : RowObjects(read))
      if (row.rfind("{\"CODIGO\":" + code + ",", 0) == 0) return row;
    return std::string("{}");
  };

  // The login compares with the stored text exactly as the register wrote it.
  auto login =
      Read(*c, "TProviderLogin", ParamList({{"USUARIO", "\"José\""}, {"SENHA", "\"9f86d081\""}}));
  EXPECT_EQ(Column(login, "CODIGO"), (Lines{"2"}));

  // A non-null full name locates the row through its quoted column.
  const std::string jose = row_of(all, "2");
  auto renamed = Apply(*c, "TProviderUsuario",
                       "[" + Modify(jose, "{\"NOME COMPLETO\":\"José de Ávila\"}") + "]");
  EXPECT_TRUE(Failures(renamed).empty()) << JsonText(renamed);
  EXPECT_EQ(db.Lines("select \"NOME COMPLETO\" from cad_usuario where CODIGO = 2"),
            (Lines{"José de Ávila"}));
  auto reread = Read(*c, "TProviderUsuario");
  auto removed = Apply(*c, "TProviderUsuario", "[" + Delete(row_of(reread, "2")) + "]");
  EXPECT_TRUE(Failures(removed).empty()) << JsonText(removed);
  EXPECT_EQ(db.Lines("select USUARIO from cad_usuario"), (Lines{"ana"}));
}

TEST_F(AccessTest, PermissionsOfOneUserThroughTheInnerJoin) {
  db.Run({"insert into cad_usuario (USUARIO) values ('ana')",    // 1
          "insert into cad_usuario (USUARIO) values ('bob')",    // 2
          "insert into cad_usuario (USUARIO) values ('carla')",  // 3, removed below
          "insert into cad_usuario (USUARIO) values ('dani')",   // 4, no permissions row
          "insert into permissoes (ID_USUARIO, CAD_CLIENTE) values (1, 'SIM')",
          "insert into permissoes (ID_USUARIO, CAD_CLIENTE) values (2, 'NAO')",
          "insert into permissoes (ID_USUARIO, CAD_CLIENTE) values (2, 'S')",
          "insert into permissoes (ID_USUARIO, CAD_CLIENTE) values (3, 'SIM')",
          "insert into permissoes (ID_USUARIO, CAD_CLIENTE) values (9, 'SIM')"});
  db.Run("delete from cad_usuario where CODIGO = 3");
  struct Case {
    const char* id;
    Rows rows;  // CODIGO, ID_USUARIO, CAD_CLIENTE, USUARIO
  } cases[] = {
      {"1", {{"1", "1", "SIM", "ana"}}},
      {"2", {{"2", "2", "NAO", "bob"}, {"3", "2", "S", "bob"}}},  // no limit of one row
      {"3", {}},  // the user was removed: the inner join drops the row
      {"9", {}},  // a user that never existed
      {"4", {}},  // a user without permissions
      {"null", {}},
  };
  auto c = Connect();
  for (const Case& k : cases) {
    auto r = Read(*c, "TProviderPermissoes", ParamList({{"IDUSUARIO", k.id}}));
    Rows got;
    for (const auto& row : RowsOf(r)) got.push_back({row[0], row[1], row[2], row.back()});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, k.rows) << "IDUSUARIO " << k.id;
  }
}

TEST_F(AccessTest, PermissionsChangesNeverReachTheUserName) {
  db.Run({"insert into cad_usuario (USUARIO) values ('ana')",
          "insert into cad_usuario (USUARIO) values ('bob')",
          "insert into permissoes (ID_USUARIO, CAD_CLIENTE) values (1, 'S')"});
  auto c = Connect();
  auto read = Read(*c, "TProviderPermissoes", ParamList({{"IDUSUARIO", "1"}}));
  ASSERT_EQ(RowsOf(read).size(), 1u);
  const std::string old = RowObjects(read)[0];
  const std::string before =
      "select CODIGO || '|' || coalesce(cast(ID_USUARIO as varchar(10)), '-') || '|' || "
      "coalesce(CAD_CLIENTE, '-') || "
      "'|' || coalesce(CAD_MATRIZ, '-') from permissoes order by CODIGO";

  // Only the joined user name changed: nothing is written anywhere.
  auto only_name =
      Apply(*c, "TProviderPermissoes", "[" + Modify(old, "{\"USUARIO\":\"outro\"}") + "]");
  EXPECT_TRUE(Failures(only_name).empty()) << JsonText(only_name);
  EXPECT_EQ(db.Lines("select USUARIO from cad_usuario order by CODIGO"), (Lines{"ana", "bob"}));
  EXPECT_EQ(db.Lines(before), (Lines{"1|1|S  |-"}));

  // The flag read as "S" (its fixed string sent without the padding) still locates the row.
  auto flag = Apply(*c, "TProviderPermissoes", "[" + Modify(old, "{\"CAD_MATRIZ\":\"SIM\"}") + "]");
  EXPECT_TRUE(Failures(flag).empty()) << JsonText(flag);

  // A new row takes the user the client names, and nothing else is filled in.
  auto inserted =
      Apply(*c, "TProviderPermissoes",
            "[" + Insert("{\"ID_USUARIO\":2,\"CAD_CLIENTE\":\"NAO\",\"USUARIO\":\"x\"}") + "," +
                Insert("{\"CAD_CLIENTE\":\"SIM\"}") + "]");
  EXPECT_TRUE(Failures(inserted).empty()) << JsonText(inserted);
  EXPECT_EQ(db.Lines(before), (Lines{"1|1|S  |SIM", "2|2|NAO|-", "3|-|SIM|-"}));
  EXPECT_EQ(db.Lines("select USUARIO from cad_usuario order by CODIGO"), (Lines{"ana", "bob"}));
  auto bob = Read(*c, "TProviderPermissoes", ParamList({{"IDUSUARIO", "2"}}));
  ASSERT_EQ(RowsOf(bob).size(), 1u);
  EXPECT_EQ(RowsOf(bob)[0].back(), "bob");
}

}  // namespace
}  // namespace registers_test
