/*
 * Builds and fills the benchmark's database files through the Firebird wrappers of bench/Direct. A
 * data set starts as a byte copy of the schema file and is filled on the embedded engine in a
 * single transaction with forced writes off; a short second connection switches them back on when
 * asked. Enlarge grows a copy by inserting the table into itself. ServerCopy hands a copy to the
 * firebird user for the server, and QueryNumber and RunStatement each open, use and close a
 * connection of their own.
 */
#include "bench/Databases.h"

#include <filesystem>
#include <stdexcept>

#include "bench/Direct.h"
#include "tests/support/Generator.h"
#include "tests/support/TestDatabase.h"

namespace bench {
namespace {

// Joins the columns with ", " and puts one "?" per column, e.g. table t with {A, B} gives "insert
// into t (A, B) values (?, ?)".
std::string InsertSql(const std::string& table, const std::vector<std::string>& columns) {
  std::string cols, marks;
  for (const std::string& c : columns) {
    cols += (cols.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "?" : ", ?";
  }
  return "insert into " + table + " (" + cols + ") values (" + marks + ")";
}

template <class F>
void InTransaction(Attachment& att, F f) {
  auto* t = att.Start();
  try {
    f(t);
    att.Commit(t);
  } catch (...) {
    att.Rollback(t);
    throw;
  }
}

}  // namespace

std::string FirebirdServerPassword() { return testing_support::ServerPassword(); }

DatabaseFile EmbeddedFile(const std::string& path) {
  DatabaseFile db;
  // The embedded engine opens the plain path, so the connection string is the path itself; the
  // user stays the default SYSDBA.
  db.path = db.attach = path;
  db.password = "masterkey";
  return db;
}

DatabaseFile ServerCopy(const std::string& from, const std::string& path) {
  std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
  std::string dir = std::filesystem::path(path).parent_path().string();
  // Both paths go to the shell in single quotes; the chown makes the firebird user the owner of
  // the folder and the file that the server process opens.
  testing_support::Shell("chown firebird:firebird '" + dir + "' '" + path + "'");
  DatabaseFile db;
  db.path = path;
  db.attach = "127.0.0.1:" + path;
  db.password = FirebirdServerPassword();
  db.server = true;
  return db;
}

void MakeSchema(const std::string& path) {
  testing_support::Shell(testing_support::SourceDir() + "/db/create-database --force '" + path +
                         "'");
}

DatabaseFile MakeDataSet(const std::string& schema, const std::string& path, int64_t requests,
                         int clients, bool forced_writes) {
  std::filesystem::copy_file(schema, path, std::filesystem::copy_options::overwrite_existing);
  DatabaseFile db = EmbeddedFile(path);
  fixtures::Generator gen;
  // Synchronous page writes would make the fill wait on the disk for every page: off while
  // filling, then as asked.
  {
    Attachment att(db.attach, db.user, db.password, 0);
    // The admin user, the clients and the requests go in one transaction: a failing row rolls the
    // whole fill back and the file keeps only the schema.
    InTransaction(att, [&](Firebird::ITransaction* t) {
      Prepared users(att, t,
                     "insert into cad_usuario (USUARIO, SENHA, \"NOME COMPLETO\", FUNCAO) "
                     "values ('admin', 'admin', 'Administrador do Sistema', 'Administrador')");
      users.Execute(t);
      Prepared insert_client(att, t, InsertSql("cad_clientes", fixtures::GeneratedClientColumns()));
      for (int c = 1; c <= clients; ++c) {
        std::vector<fb::Value> row = gen.Client(c);
        for (size_t i = 0; i < row.size(); ++i) insert_client.Input().Set(i, row[i]);
        insert_client.Execute(t);
      }
      Prepared insert_request(att, t,
                              InsertSql("solicitacao_ensaio", fixtures::GeneratedRequestColumns()));
      for (int64_t s = 1; s <= requests; ++s) {
        std::vector<fb::Value> row = gen.Request(s, clients);
        for (size_t i = 0; i < row.size(); ++i) insert_request.Input().Set(i, row[i]);
        insert_request.Execute(t);
      }
    });
  }
  // Attaching with force_writes 1 switches the setting on in the file; the attachment is declared
  // as the body of the if, so it detaches again at once.
  if (forced_writes) Attachment restore(db.attach, db.user, db.password, 1);
  return db;
}

DatabaseFile Enlarge(const DatabaseFile& from, const std::string& path, int64_t requests,
                     bool forced_writes) {
  std::filesystem::copy_file(from.path, path, std::filesystem::copy_options::overwrite_existing);
  DatabaseFile db = EmbeddedFile(path);
  std::string columns;
  for (const std::string& c : fixtures::GeneratedRequestColumns())
    columns += (columns.empty() ? "" : ", ") + c;
  {
    Attachment att(db.attach, db.user, db.password, 0);
    // Each round asks for the first `requests - have` stored rows, commits, and then counts again
    // through a separate connection: growing 1,000 rows to 2,500 asks for 1,500, and if the 1,000
    // there are get copied, the next round asks for the last 500.
    for (;;) {
      int64_t have = QueryNumber(db, "select count(*) from solicitacao_ensaio");
      if (have >= requests) break;
      InTransaction(att, [&](Firebird::ITransaction* t) {
        Prepared copy(att, t,
                      "insert into solicitacao_ensaio (" + columns + ") select first " +
                          std::to_string(requests - have) + " " + columns +
                          " from solicitacao_ensaio");
        copy.Execute(t);
      });
    }
  }
  if (forced_writes) Attachment restore(db.attach, db.user, db.password, 1);
  return db;
}

int64_t QueryNumber(const DatabaseFile& db, const std::string& sql) {
  Attachment att(db.attach, db.user, db.password);
  int64_t number = 0;
  InTransaction(att, [&](Firebird::ITransaction* t) {
    Prepared q(att, t, sql);
    auto none = ValueMessage({}, q.Input().Meta());
    q.Each(t, *none, [&](const Message& m) {
      std::string text;
      // Each row overwrites `number`, so the last row's value wins; a null or no row at all leaves
      // 0.
      if (m.AppendText(0, text)) number = std::stoll(text);
    });
  });
  return number;
}

int64_t RunStatement(const DatabaseFile& db, const std::string& sql) {
  Attachment att(db.attach, db.user, db.password);
  int64_t changed = 0;
  InTransaction(att, [&](Firebird::ITransaction* t) {
    Prepared stmt(att, t, sql);
    changed = stmt.Execute(t);
  });
  return changed;
}

}  // namespace bench
