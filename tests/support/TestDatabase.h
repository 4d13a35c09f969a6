// A fresh database made from db/schema.sql for one test, on the embedded engine (default) or
// through the Firebird server on 127.0.0.1. Removed when the object goes.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/firebird/Value.h"

namespace testing_support {

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;  // with no trailing separator
};

class TestDatabase {
 public:
  enum class Mode { Embedded, Server };
  explicit TestDatabase(Mode mode = Mode::Embedded, bool demo = false);
  ~TestDatabase();

  const std::string& File() const { return file_; }
  // The attach string the server's configuration names as DataBase.
  std::string AttachString() const;
  std::string User() const { return "SYSDBA"; }
  std::string Password() const;
  // The parameter lines a connection of the access layer takes.
  std::vector<std::string> ConnectionParams() const;
  // Runs statements on a connection of its own, committed together; throws on failure.
  // (isql-fb cannot be used once this process holds the file through the embedded engine.)
  void Run(const std::string& statement) const { Run(std::vector<std::string>{statement}); }
  void Run(const std::vector<std::string>& statements) const;
  void Run(std::initializer_list<std::string> statements) const {
    Run(std::vector<std::string>(statements));
  }
  // The first column of each row of a query as text ("<null>" for null), read directly.
  std::vector<std::string> Lines(const std::string& query) const;

 private:
  Mode mode_;
  TempDir dir_;
  std::string file_;
};

// The Firebird server's SYSDBA password, from the file the package writes.
std::string ServerPassword();
// Runs a shell command; returns its standard output; throws on a non-zero exit.
std::string Shell(const std::string& command);
std::string SourceDir();
// Text of a value as a test compares it (fixed strings without their trailing blanks).
std::string ValueText(const fb::Value& v);

}  // namespace testing_support
