// The database files of a benchmark run: made from db/schema.sql once, filled with generated
// rows on the embedded engine, and copied for the Firebird server (which cannot share a file with
// the embedded engine of another process).
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct DatabaseFile {
  std::string path;
  std::string attach;  // what a connection names: the path, or 127.0.0.1:path
  std::string user = "SYSDBA";
  std::string password;
  bool server = false;
};

// An empty database with the schema, to copy for each data set.
void MakeSchema(const std::string& path);
// Copies the schema file to `path` and fills it with `clients` clients, `requests` requests and
// the user admin/admin, leaving forced (synchronous) page writes on or off as asked. The file is
// closed again when this returns.
DatabaseFile MakeDataSet(const std::string& schema, const std::string& path, int64_t requests,
                         int clients, bool forced_writes);
// Copies a closed file and grows its requests to `requests` by copying the stored ones.
DatabaseFile Enlarge(const DatabaseFile& from, const std::string& path, int64_t requests,
                     bool forced_writes);

// The file for the embedded engine of this process.
DatabaseFile EmbeddedFile(const std::string& path);
// A copy of a closed file, owned by the firebird user, reached through the Firebird server.
DatabaseFile ServerCopy(const std::string& from, const std::string& path);

// Runs one statement in a transaction of a connection of its own; returns the rows it changed.
int64_t RunStatement(const DatabaseFile& db, const std::string& sql);

// The single integer a query returns (a count).
int64_t QueryNumber(const DatabaseFile& db, const std::string& sql);

std::string FirebirdServerPassword();

}  // namespace bench
