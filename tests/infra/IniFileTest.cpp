/*
 * Tests ini::IniFile reading and writing. ReadString runs over a table of file texts covering
 * case-insensitive names, trimming, quotes, line ends, byte-order marks, section scoping and a
 * length limit. WriteString must change one key in place and keep the rest of the file byte for
 * byte. It must also create a missing file, keep an existing file's mode and report a refused
 * write with the path. Each case writes a fresh file with WriteFile, truncating the last one, and
 * checks it with ReadFile.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ini/IniFile.h"
#include "tests/infra/InfraSupport.h"
#include "tests/support/TestDatabase.h"

namespace {

using infra_test::ReadFile;
using infra_test::WriteFile;
using testing_support::TempDir;

// what labels the case in failure messages; expected is what ReadString gives for key in
// CONFIGURACAO with "dflt" as the default.
struct ReadCase {
  const char* what;
  std::string file;
  std::string key;
  std::string expected;
};

TEST(IniFile, ReadsAsTheProfileFunctionsDo) {
  // 3000 characters, more than the 2047 that a read keeps.
  const std::string long_value(3000, 'x');
  std::string accents;
  // 2100 two-byte characters make 4200 bytes. The limit counts characters, so the 2047 kept are
  // 4094 bytes.
  for (int i = 0; i < 2100; ++i) accents += "\xC3\xA9";  // é, two bytes each
  // As the cases show, names match without regard to case, and blanks and tabs around names,
  // values and header names are trimmed. One pair of enclosing quotes is removed only when the
  // value both starts and ends with a quote. The first of two equal keys wins, and only the first
  // '=' splits. Lines before any header, lines starting with ';' and lines without '=' are never
  // keys.
  const ReadCase cases[] = {
      {"plain", "[CONFIGURACAO]\nHostName=127.0.0.1\n", "HostName", "127.0.0.1"},
      {"lower-case names", "[configuracao]\nhostname=10.1.1.1\n", "HostName", "10.1.1.1"},
      {"mixed-case names", "[ConFigUracao]\nHOSTNAME=a\n", "hostName", "a"},
      {"blanks and quotes", "[CONFIGURACAO]\n  Password  =  \"  s3 cr=t \"  \n", "Password",
       "  s3 cr=t "},
      {"only one pair of quotes", "[CONFIGURACAO]\nPassword=\"\"x\"\"\n", "Password", "\"x\""},
      {"a lone quote stays", "[CONFIGURACAO]\nPassword=\"x\n", "Password", "\"x"},
      {"tabs trimmed", "[CONFIGURACAO]\n\tPort\t=\t3050\t\n", "Port", "3050"},
      {"CR LF line ends", "[CONFIGURACAO]\r\nPort=3050\r\n", "Port", "3050"},
      {"UTF-8 mark before the section", "\xEF\xBB\xBF[CONFIGURACAO]\nPort=1\n", "Port", "1"},
      {"blank section header", "[ CONFIGURACAO ]\nPort=2\n", "Port", "2"},
      {"empty value", "[CONFIGURACAO]\nPort=\n", "Port", ""},
      {"first of two keys", "[CONFIGURACAO]\nPort=1\nport=2\n", "Port", "1"},
      {"key of another section", "[OUTRA]\nPort=1\n[CONFIGURACAO]\nHostName=h\n", "Port", "dflt"},
      {"section of the key comes later", "[OUTRA]\nPort=1\n[CONFIGURACAO]\nPort=9\n", "Port", "9"},
      {"comment is no key", "[CONFIGURACAO]\n;Port=1\n", "Port", "dflt"},
      {"line without equals", "[CONFIGURACAO]\nPort\n", "Port", "dflt"},
      {"key before any section", "Port=1\n[CONFIGURACAO]\n", "Port", "dflt"},
      {"no such section", "[OUTRA]\nPort=1\n", "Port", "dflt"},
      {"empty file", "", "Port", "dflt"},
      {"value of equals signs", "[CONFIGURACAO]\nDataBase=a=b\n", "DataBase", "a=b"},
      {"2047 characters at most", "[CONFIGURACAO]\nDataBase=" + long_value + "\n", "DataBase",
       long_value.substr(0, 2047)},
      {"characters, not bytes", "[CONFIGURACAO]\nDataBase=" + accents + "\n", "DataBase",
       accents.substr(0, 2 * 2047)},
  };
  TempDir dir;
  const std::string path = dir.path + "/t.ini";
  for (const ReadCase& c : cases) {
    WriteFile(path, c.file);
    // A new IniFile for each case, so nothing read earlier carries over.
    EXPECT_EQ(ini::IniFile(path).ReadString("CONFIGURACAO", c.key, "dflt"), c.expected) << c.what;
  }
}

TEST(IniFile, MissingOrUnreadableFileGivesTheDefault) {
  TempDir dir;
  // A missing file, a missing folder and a folder in the file's place all give the default,
  // without throwing.
  EXPECT_EQ(ini::IniFile(dir.path + "/none.ini").ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini::IniFile(dir.path + "/no/such/folder.ini").ReadString("S", "K", ""), "");
  EXPECT_EQ(ini::IniFile(dir.path).ReadString("S", "K", "d"), "d");  // a folder
}

// Each case gives the text before, the section, key and value written, and the exact text expected
// after.
TEST(IniFile, WritingOneKeyKeepsEverythingElse) {
  struct WriteCase {
    const char* what;
    std::string before;
    std::string section, key, value;
    std::string after;
  };
  // From the cases: a rewritten line loses its blanks and takes the key's spelling as passed, so "
  // port = 2" becomes "Port=3". A new key goes after the section's last non-blank line, ahead of
  // the blank that separates the next section. A new section is added at the end after a blank
  // line. New lines follow the file's line ends, and a last line without one gets one.
  const WriteCase cases[] = {
      {"replace in place, other sections and comments kept",
       "; servidor\n[OUTRA]\nPort=1\n\n[CONFIGURACAO]\nHostName=a\nPort=2\n", "CONFIGURACAO",
       "Port", "3050", "; servidor\n[OUTRA]\nPort=1\n\n[CONFIGURACAO]\nHostName=a\nPort=3050\n"},
      {"key matched without regard to case", "[configuracao]\n  port = 2\n", "CONFIGURACAO", "Port",
       "3", "[configuracao]\nPort=3\n"},
      {"new key after the section's last line, before the blank",
       "[CONFIGURACAO]\nHostName=a\n\n[OUTRA]\nX=1\n", "CONFIGURACAO", "Port", "9",
       "[CONFIGURACAO]\nHostName=a\nPort=9\n\n[OUTRA]\nX=1\n"},
      {"new section at the end", "[OUTRA]\nX=1\n", "CONFIGURACAO", "Port", "9",
       "[OUTRA]\nX=1\n\n[CONFIGURACAO]\nPort=9\n"},
      {"CR LF file stays CR LF", "[CONFIGURACAO]\r\nPort=1\r\n", "CONFIGURACAO", "HostName", "h",
       "[CONFIGURACAO]\r\nPort=1\r\nHostName=h\r\n"},
      {"UTF-8 mark kept", "\xEF\xBB\xBF[CONFIGURACAO]\nPort=1\n", "CONFIGURACAO", "Port", "2",
       "\xEF\xBB\xBF[CONFIGURACAO]\nPort=2\n"},
      {"empty value", "[CONFIGURACAO]\nPort=1\n", "CONFIGURACAO", "Port", "",
       "[CONFIGURACAO]\nPort=\n"},
      // "[A" + CR is no section header; written back as CR LF it would become one.
      {"a stray CR before a line end stays apart from it", "[B]\nk=1\n[A\r\r", "B", "j", "2",
       "[B]\nk=1\nj=2\n[A\r\r\n"},
      {"a stray CR in a CR LF file", "[B]\r\nk=1\r\r\n[A\r\r", "A\r", "j", "2",
       "[B]\r\nk=1\r\r\n[A\r\r\nj=2\r\n"},
      {"no line end on the last line", "[B]\nk=1", "B", "j", "2", "[B]\nk=1\nj=2\n"},
  };
  TempDir dir;
  const std::string path = dir.path + "/t.ini";
  for (const WriteCase& c : cases) {
    WriteFile(path, c.before);
    ini::IniFile(path).WriteString(c.section, c.key, c.value);
    EXPECT_EQ(ReadFile(path), c.after) << c.what;
    // Reading the same key back must give the value just written, so writing and reading agree on
    // every case.
    EXPECT_EQ(ini::IniFile(path).ReadString(c.section, c.key, "none"), c.value) << c.what;
  }
}

// The first write creates the file with its section, and the second adds its key under it. Section
// and key are then read back in lower case, and stat must show a regular file.
TEST(IniFile, WriteCreatesTheFileAndReadsBack) {
  TempDir dir;
  const std::string path = dir.path + "/new.ini";
  ini::IniFile file(path);
  file.WriteString("CONFIGURACAO", "DataBase", "/srv/db/LAB.FDB");
  file.WriteString("CONFIGURACAO", "Password", "p=w d");
  EXPECT_EQ(ReadFile(path), "[CONFIGURACAO]\nDataBase=/srv/db/LAB.FDB\nPassword=p=w d\n");
  EXPECT_EQ(file.ReadString("configuracao", "password", ""), "p=w d");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(IniFile, WriteKeepsTheFileModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.path + "/t.ini";
  WriteFile(path, "[S]\nK=1\n");
  // This mode must survive the write.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ini::IniFile(path).WriteString("S", "K", "2");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // ls -A also lists hidden names, so any file left beside t.ini fails the case.
  EXPECT_EQ(testing_support::Shell("ls -A " + dir.path), "t.ini\n");
}

// A write that returns normally fails the case; a refused one must throw exactly "Unable to write
// to " followed by the path.
TEST(IniFile, RefusedWriteNamesTheFile) {
  TempDir dir;
  // A folder where the file should be, and a file in a folder that does not exist: refused
  // even for root.
  const std::string paths[] = {dir.path, dir.path + "/missing/ServerConfig.ini"};
  for (const std::string& path : paths) {
    try {
      ini::IniFile(path).WriteString("CONFIGURACAO", "Port", "1");
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
}

}  // namespace
