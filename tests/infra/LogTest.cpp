/*
 * Tests the model log. TModelLog::New creates an empty log file in the executable's folder,
 * redirected by ServerFolder, when none exists yet. Each save appends one line of date, time,
 * blank, message and CR LF. FixedClock swaps log_clock::Now to pin the time, and CharacterSet
 * swaps LC_CTYPE to choose the encoding used when the file has no byte-order mark. Both restore
 * the previous setting on destruction. The fixture asserts the C time locale because the expected
 * lines are spelled in its formats.
 */
#include <clocale>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/log/Log.Clock.h"
#include "model/log/Log.h"
#include "platform/process/ExecutableDir.h"
#include "tests/infra/InfraSupport.h"

namespace {

using infra_test::ReadFile;
using infra_test::ServerFolder;
using infra_test::WriteFile;

// Params gives the log's parameter object, MessageLog(message) stores the text and returns that
// object, End returns the log, and SaveLog appends the line.
void Save(const std::shared_ptr<iModelLog>& log, const std::string& message) {
  log->Params()->MessageLog(message)->End()->SaveLog();
}

// Points the log's clock at a local time for the life of the object.
class FixedClock {
 public:
  // mktime reads the fields as local time, and tm_isdst = -1 lets it decide on daylight saving, so
  // the instant prints back as the given wall-clock time. The milliseconds are added afterwards
  // because time_t holds whole seconds.
  FixedClock(int year, int month, int day, int hour, int minute, int second, int millis) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    at_ = std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
          std::chrono::milliseconds(millis);
    // The unary + turns the captureless lambda into a plain function pointer, which is why it
    // reads the static at_ rather than capturing. Only one FixedClock can be in effect at a time,
    // since a second would overwrite at_ for both. exchange keeps the old function for the
    // destructor.
    previous_ = log_clock::Now.exchange(+[] { return at_; });
  }
  ~FixedClock() { log_clock::Now.store(previous_); }

 private:
  // static inline: one time point shared by every FixedClock.
  static inline std::chrono::system_clock::time_point at_;
  log_clock::NowFn previous_;
};

// Switches the character set of the process locale for the life of the object.
class CharacterSet {
 public:
  // previous_ copies the current locale name before the switch, because the next setlocale call
  // may overwrite the string it returns. If the requested locale is not installed, ok_ stays
  // false.
  explicit CharacterSet(const char* locale) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    ok_ = std::setlocale(LC_CTYPE, locale) != nullptr;
  }
  ~CharacterSet() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected lines below are written in the C locale's date and time formats.
    ASSERT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
  }
  // Each test gets a fresh ServerFolder, so each starts with an empty folder and its own log.
  ServerFolder folder_;
};

TEST_F(LogTest, NewCreatesTheFileEmptyAndLeavesAnExistingOneAlone) {
  auto log = TModelLog::New();
  // New must create the file, and empty.
  EXPECT_EQ(ReadFile(folder_.LogPath()), "");
  struct stat st {};
  ASSERT_EQ(stat(folder_.LogPath().c_str(), &st), 0);

  WriteFile(folder_.LogPath(), "old line\r\n");
  auto again = TModelLog::New();
  // A second New must leave an existing file's content alone.
  EXPECT_EQ(ReadFile(folder_.LogPath()), "old line\r\n");
}

// All cases fall on 5 March 2024, which the C locale writes as month/day/year, 03/05/24. One log
// object saves all five lines in order.
TEST_F(LogTest, LineIsDateTimeBlankMessageCrLf) {
  struct Case {
    int hour, minute, second, millis;
    const char* line;
  };
  // Exactly midnight, to the millisecond, drops the blank and the time.
  const Case cases[] = {{14, 7, 9, 250, "03/05/24 14:07:09 Iniciando Servidor\r\n"},
                        {0, 0, 0, 0, "03/05/24 Iniciando Servidor\r\n"},
                        {0, 0, 0, 1, "03/05/24 00:00:00 Iniciando Servidor\r\n"},
                        {0, 0, 1, 0, "03/05/24 00:00:01 Iniciando Servidor\r\n"},
                        {23, 59, 59, 999, "03/05/24 23:59:59 Iniciando Servidor\r\n"}};
  auto log = TModelLog::New();
  std::string expected;
  for (const Case& c : cases) {
    FixedClock clock(2024, 3, 5, c.hour, c.minute, c.second, c.millis);
    Save(log, "Iniciando Servidor");
    expected += c.line;
  }
  EXPECT_EQ(ReadFile(folder_.LogPath()), expected);
}

// MessageLog() with no argument reads back the stored message, which survives a save. Later
// SaveLog calls without a new message repeat it. StartUtf8Log discards the lines written so far,
// so only the two saves after it are checked.
TEST_F(LogTest, MessageIsKeptAfterASave) {
  auto log = TModelLog::New();
  Save(log, "Criando Serviço do Servidor");
  EXPECT_EQ(log->Params()->MessageLog(), "Criando Serviço do Servidor");
  log->SaveLog();
  folder_.StartUtf8Log();  // restart with a mark so the accents read back exactly
  // SaveLog returns the log, so saves can be chained.
  log->SaveLog()->SaveLog();
  EXPECT_EQ(folder_.LogMessages(), (std::vector<std::string>{"Criando Serviço do Servidor",
                                                             "Criando Serviço do Servidor"}));
}

// Saves from two log objects on one file interleave in the order they happen, not grouped by
// object.
TEST_F(LogTest, TwoLogsAppendInTheOrderOfTheirSaves) {
  folder_.StartUtf8Log();
  auto first = TModelLog::New();
  auto second = TModelLog::New();
  Save(first, "um");
  Save(second, "dois");
  Save(first, "três");
  EXPECT_EQ(folder_.LogMessages(), (std::vector<std::string>{"um", "dois", "três"}));
}

// Params hands out the same object every time. End gives nullptr once the log's last shared_ptr is
// gone, so params does not keep the log alive.
TEST_F(LogTest, ParamsIsOneObjectThatLetsGoOfItsLog) {
  auto log = TModelLog::New();
  auto params = log->Params();
  EXPECT_EQ(params, log->Params());
  EXPECT_EQ(params->End(), log);
  EXPECT_EQ(params->MessageLog(""), params);
  log.reset();
  EXPECT_EQ(params->End(), nullptr);
}

// Lines follow the mark at the start of the file: UTF-8, or UTF-16 in the mark's byte order. With
// no mark they follow the LC_CTYPE character set.
TEST_F(LogTest, EncodingFollowsTheByteOrderMark) {
  const std::string message = "Erro ao salvar configurações: é €";
  struct Case {
    const char* what;
    std::string start;  // the file before the save
    const char* locale;
    std::string line;  // what the save appends
  };
  const std::string stamp = "03/05/24 10:11:12 ";
  // Widens each byte of the Latin-1 text to one UTF-16 unit, low byte first when le. For example,
  // 0xE9 becomes E9 00 little-endian and 00 E9 big-endian, and 0x80 becomes U+20AC, giving AC 20
  // little-endian.
  const auto utf16 = [&](bool le, const std::string& latin1_text) {
    std::string out;
    for (unsigned char ch : latin1_text) {
      char16_t u = ch == 0x80 ? u'\u20AC' : ch;  // 0x80 stands for the euro sign here
      char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out += le ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  // The literal is split after \xF5 so that "es" is not read as further hex digits of that escape.
  const std::string latin1 = stamp +
                             "Erro ao salvar configura\xE7\xF5"
                             "es: \xE9 \x80\r\n";
  const Case cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF", "C", stamp + message + "\r\n"},
      {"UTF-16 LE mark", "\xFF\xFE", "C", utf16(true, latin1)},
      {"UTF-16 BE mark", "\xFE\xFF", "C", utf16(false, latin1)},
      {"no mark, UTF-8 locale", "", "C.UTF-8", stamp + message + "\r\n"},
      // ASCII cannot hold them: the line is still written, each character transliterated
      // where the locale knows how, else replaced.
      {"no mark, C locale", "", "C", stamp + "Erro ao salvar configura??es: ? EUR\r\n"},
  };
  // One clock for every case, so each line starts with the same stamp.
  FixedClock clock(2024, 3, 5, 10, 11, 12, 0);
  for (const Case& c : cases) {
    CharacterSet charset(c.locale);
    // A locale not installed here stops the test rather than testing the wrong character set.
    ASSERT_TRUE(charset.ok()) << c.locale;
    // The file is reset to its mark alone, or emptied, and a fresh log from New saves into it.
    WriteFile(folder_.LogPath(), c.start);
    Save(TModelLog::New(), message);
    EXPECT_EQ(ReadFile(folder_.LogPath()), c.start + c.line) << c.what;
  }
}

// A refusal must reach the caller as std::runtime_error whose text is exactly the system's
// strerror text.
TEST_F(LogTest, FileSystemRefusalReachesTheCallerWithTheSystemsText) {
  // A folder where the file should be: refused even for root.
  ASSERT_EQ(mkdir(folder_.LogPath().c_str(), 0755), 0);
  auto log = TModelLog::New();  // something exists at the path: nothing to create
  try {
    Save(log, "x");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), std::strerror(EISDIR));
  }

  // With the executable folder missing, New itself must fail with the missing-file text.
  process::OverrideExecutableDir(folder_.Path() + "/missing");  // a folder that is not there
  try {
    TModelLog::New();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOENT));
  }
  // Restores the redirection to the fixture's folder.
  process::OverrideExecutableDir(folder_.Path());
}

// Six threads, each with its own log, save 300 lines of over 300 bytes each. Every line must come
// back whole and well formed, in order within its thread, with the exact total count. LogMessages
// fails on any line broken by interleaved writes.
TEST_F(LogTest, ConcurrentSavesNeverMixLines) {
  folder_.StartUtf8Log();
  constexpr int kThreads = 6, kLines = 300;
  const std::string filler(300, '#');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &filler] {
      auto log = TModelLog::New();  // one log object per thread, as the server has it
      for (int i = 0; i < kLines; ++i)
        Save(log, "t" + std::to_string(t) + " n" + std::to_string(i) + " " + filler);
    });
  for (std::thread& t : threads) t.join();

  std::vector<std::string> messages = folder_.LogMessages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const std::string& m : messages) {
    int t = -1, i = -1;
    // The thread and line number are read from the start of the message; next[t] holds the number
    // expected next from thread t.
    ASSERT_EQ(std::sscanf(m.c_str(), "t%d n%d", &t, &i), 2) << m;
    ASSERT_TRUE(t >= 0 && t < kThreads) << m;
    EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
    EXPECT_EQ(m, "t" + std::to_string(t) + " n" + std::to_string(i) + " " + filler);
  }
}

}  // namespace
