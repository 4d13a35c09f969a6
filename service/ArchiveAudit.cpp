// orvalis-archive-audit: moves the audit rows older than a date out of the database, into a file
// of JSON lines. The rows are removed only once the file is written and on disk, and only the
// rows written to it: when the database holds any other row by then, nothing is removed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

#include <CLI/CLI.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/firebird/Connection.h"
#include "platform/firebird/Error.h"
#include "platform/firebird/Query.h"

namespace {

// The names must stay in the order of the select's columns: Line reads column c under the name
// kColumns[c], and main reads column 0 as the int64 CODIGO.
constexpr const char* kColumns[] = {"CODIGO", "DATA_HORA", "FACE",  "USUARIO", "SESSAO", "CLASSE",
                                    "TABELA", "TIPO",      "CHAVE", "ANTES",   "DEPOIS"};

// write may take fewer bytes than asked, so the loop resumes at `done` until all of `text` is out.
// An interrupted call is retried, and any other failure or a zero-byte write throws, so the caller
// gets either the whole text or an exception.
void WriteAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<size_t>(n);
  }
}

// Builds one JSON object per row, with keys in kColumns order, and ends it with "\n" so that the
// file holds one row per line.
std::string Line(fb::Query& q) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  for (size_t c = 0; c < std::size(kColumns); ++c) {
    w.Key(kColumns[c]);
    const fb::Value v = q.Get(c);
    // A NULL becomes JSON null before any type test, so a null column never reaches std::get.
    if (fb::IsNull(v)) {
      w.Null();
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      w.Int64(*n);
    } else if (const auto* t = std::get_if<fb::Timestamp>(&v)) {
      w.String(fb::FormatTimestamp(*t).c_str());
    } else {
      // Any value that is not null, an integer or a timestamp is read as text, and its trailing
      // blanks are cut: "ABC  " is written as "ABC".
      std::string s = std::get<std::string>(v);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
    }
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Moves the audit rows older than a date into a file of JSON lines"};
  std::string database, user = "SYSDBA", password, before, out;
  app.add_option("--database", database, "the database as the server's DataBase names it")
      ->required();
  app.add_option("--user", user, "database user (default SYSDBA)");
  app.add_option("--password", password, "its password (or ISC_PASSWORD in the environment)");
  app.add_option("--before", before, "rows written before this day (YYYY-MM-DD) move")->required();
  app.add_option("--out", out, "the file to write; must not exist")->required();
  CLI11_PARSE(app, argc, argv);
  if (password.empty())
    if (const char* env = std::getenv("ISC_PASSWORD")) password = env;
  // Rows go to `out` + ".part" first; `out` itself appears only through the rename, once the file
  // is complete and flushed.
  const std::string part = out + ".part";
  try {
    const fb::Date day = fb::ParseDate(before);
    // Checked before connecting: a later rename would replace an existing `out` rather than fail.
    if (std::filesystem::exists(out)) throw std::runtime_error(out + " already exists");
    fb::Connection conn;
    conn.Params() = {"DriverID=FB", "Database=" + database, "user_name=" + user,
                     "password=" + password, "CharacterSet=win1252"};
    conn.Open();
    // The select and the delete run in this one transaction, so the delete can be undone if its
    // count differs from what was written.
    conn.StartTransaction();
    // O_EXCL makes the open fail when the part file already exists, instead of appending to it or
    // truncating it.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + part);
    // `last` stays 0 when no row is older than the day, and then the delete matches nothing.
    int64_t count = 0, last = 0;
    try {
      fb::Query q;
      q.SetConnection(&conn);
      q.SetText(
          "select CODIGO, DATA_HORA, FACE, USUARIO, SESSAO, CLASSE, TABELA, TIPO, CHAVE, ANTES, "
          "DEPOIS from AUDITORIA where DATA_HORA < :DIA order by CODIGO");
      // The day at midnight: only rows stamped before the start of `before` are read.
      q.Params()[0].value = fb::Timestamp{day, {}};
      q.Open();
      while (q.Next()) {
        WriteAll(fd, Line(q), part);
        // Because rows come in CODIGO order, `last` ends as the highest code written.
        last = std::get<int64_t>(q.Get(0));
        ++count;
      }
      q.Close();
      // The data is flushed to disk before the rename, so `out` never names a file whose rows are
      // not yet stored.
      if (::fsync(fd) != 0) throw std::runtime_error("cannot flush " + part);
    } catch (...) {
      ::close(fd);
      // The descriptor is closed before rethrowing, and the outer handler then removes the part
      // file.
      throw;
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot close " + part);
    std::filesystem::rename(part, out);
    const std::string dir = std::filesystem::absolute(out).parent_path().string();
    // Flushing the directory makes the rename itself durable. A directory that cannot be opened is
    // passed over.
    if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
      ::fsync(d);
      ::close(d);
    }
    fb::Query del;
    del.SetConnection(&conn);
    // Bounded by both the date and `last`, so a row with a higher code added after the read is
    // kept. Example: codes 5, 8 and 9 were written, so `last` is 9, and the delete matches old
    // rows with codes up to 9.
    del.SetText("delete from AUDITORIA where DATA_HORA < :DIA and CODIGO <= :ULTIMO");
    del.Params()[0].value = fb::Timestamp{day, {}};
    del.Params()[1].value = last;
    const int64_t removed = del.ExecSQL();
    // Any other count means the matched rows are not exactly the ones written. The rollback keeps
    // them all in the table.
    if (removed != count) {
      conn.Rollback();
      throw std::runtime_error("the table changed while it was read (" + std::to_string(count) +
                               " rows written, " + std::to_string(removed) +
                               " to remove): nothing was removed; " + out +
                               " is a copy of what was read, run again with another --out");
    }
    conn.Commit();
    std::cout << count << " audit rows written to " << out << " and removed\n";
    return 0;
  } catch (const std::exception& e) {
    // The error_code form keeps remove from throwing inside the handler. After a successful rename
    // the part file no longer exists, and the call does nothing.
    std::error_code ec;
    std::filesystem::remove(part, ec);
    std::cerr << "orvalis-archive-audit: " << e.what() << "\n";
    return 1;
  }
}
