// A profile file (INI) read and written as the Windows profile functions do: section and key
// names match without regard to case, a value is the text after the equals sign without
// surrounding blanks, with one pair of enclosing double quotes removed, at most 2047 characters.
#pragma once

#include <string>
#include <string_view>

namespace ini {

class IniFile {
 public:
  // Holds only the path: nothing is read until a value is asked for.
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  const std::string& FileName() const { return path_; }

  // Reads the file afresh on every call and never fails: a missing or unreadable file, section
  // or key yields `def`. The first matching section and the first matching key in it count.
  // Safe to call from several threads and processes at once.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;

  // Writes "key=value" into the section and puts the whole file in place at once, keeping every
  // other section, key, comment and the file's line ends; a missing file or section is created.
  // The value is written as given, on one line. Throws std::runtime_error("Unable to write to
  // <path>") when the file system refuses. Not synchronised with other writers.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

 private:
  std::string path_;
};

}  // namespace ini
