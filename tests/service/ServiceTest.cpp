// The program as an operator runs it: a copy of the executable in a folder of its own, with its
// configuration and log beside it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvalis/Version.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Any exception from connecting or calling counts as not answering, so this serves both to wait
// for the server to come up and to check that it has gone.
bool Answers(uint16_t port) {
  try {
    RpcClient c(port);
    c.Result("TProviderLogin.AS_GetProviderNames");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Each test gets a fresh database and a temporary folder holding a copy of the executable and a
// ServerConfig.ini that points at that database. Children started with Start are killed with
// SIGKILL and reaped in TearDown unless WaitExit already reaped them, so a failed assertion leaves
// no server running.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir.path + "/OrvalisServidor";
    // Running the copy puts the configuration and log that the program keeps beside its executable
    // into this test's own folder.
    fs::copy_file(ORVALIS_SERVER_EXE, exe);
    std::ofstream(dir.path + "/ServerConfig.ini")
        << "[CONFIGURACAO]\nDataBase=" << db.AttachString()
        << "\nUserName=SYSDBA\nPassword=masterkey\nHostName=127.0.0.1\n";
  }
  void TearDown() override {
    for (pid_t p : children) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }

  pid_t Start(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv{exe.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      // _exit rather than exit keeps a failed execv in the child from running the parent's test
      // framework or static destructors; 127 marks that failure.
      _exit(127);
    }
    // Only the parent gets here; the pid is recorded so TearDown can kill it if the test ends
    // early.
    children.push_back(pid);
    return pid;
  }
  // Runs to the end; the exit code.
  int RunToEnd(std::vector<std::string> args, std::string* output = nullptr) {
    // Runs through the shell, so each argument is single-quoted and both output streams go to
    // out.txt, which output receives afterwards.
    std::string cmd = exe;
    for (auto& a : args) cmd += " '" + a + "'";
    cmd += " > " + dir.path + "/out.txt 2>&1";
    int status = std::system(cmd.c_str());
    if (output) *output = ReadAll(dir.path + "/out.txt");
    // WEXITSTATUS of the status from system gives the program's own exit code, for example 1 for a
    // failed start.
    return WEXITSTATUS(status);
  }
  int WaitExit(pid_t pid) {
    int status = 0;
    // Polls up to 300 times, 50 ms apart, about 15 s. It returns -1 when the process ended by a
    // signal and -2 when it is still running, in which case the pid stays in children for
    // TearDown.
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Removed once reaped, so TearDown does not kill or wait on a pid that may have been
        // reused.
        children.erase(std::find(children.begin(), children.end(), pid));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -2;
  }
  bool WaitAnswers(uint16_t port, bool expected) {
    // Up to 200 tries, 50 ms apart, about 10 s, for the answering state to become expected.
    for (int i = 0; i < 200; ++i) {
      if (Answers(port) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Messages of the log, without date and time.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    std::istringstream in(ReadAll(dir.path + "/ServerLog.log"));
    std::string line;
    while (std::getline(in, line)) {
      // Every log line must end in CR LF; getline strips only the LF, so the CR left at the end is
      // checked and then dropped.
      EXPECT_FALSE(line.empty() || line.back() != '\r') << "line without CR LF: " << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Keeps only lines holding one of these messages, cut from where the message starts so the
      // date and time in front drop out; all other lines are ignored.
      for (const char* m : {"Iniciando Servidor", "Criando Servi", "Erro: "}) {
        size_t at = line.find(m);
        if (at != std::string::npos) {
          out.push_back(line.substr(at));
          break;
        }
      }
    }
    return out;
  }

  TestDatabase db;
  TempDir dir;
  std::string exe;
  std::vector<pid_t> children;
};

TEST_F(Installed, ANormalStartLogsTwiceServesAndStopsOnSigterm) {
  uint16_t port = FreePort();
  pid_t pid = Start({"--port", std::to_string(port)});
  ASSERT_TRUE(WaitAnswers(port, true));
  // A client with no credentials at all is admitted and reads.
  RpcClient c(port);
  auto r = c.Result("TProviderUsuario.AS_GetRecords", "{\"ProviderName\":\"DS_ProviderUsuario\"}");
  EXPECT_EQ(r["RecsOut"].GetInt(), 0);
  c.Close();
  // One normal start writes Iniciando Servidor twice and nothing else that the filter keeps.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Iniciando Servidor", "Iniciando Servidor"}));
  // SIGTERM must end the process with exit code 0 and leave the port closed.
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_FALSE(Answers(port));
}

TEST_F(Installed, PauseDisconnectsEveryClientAndContinueAcceptsAgain) {
  uint16_t port = FreePort();
  pid_t pid = Start({"--port", std::to_string(port)});
  ASSERT_TRUE(WaitAnswers(port, true));
  RpcClient held(port);
  held.Result("TProviderLogin.AS_GetProviderNames");
  // SIGUSR1 pauses the server: the held connection is closed and new ones are refused until
  // SIGUSR2.
  kill(pid, SIGUSR1);
  EXPECT_EQ(held.ReadLine(10000), "");  // closed by the server
  EXPECT_TRUE(WaitAnswers(port, false));
  kill(pid, SIGUSR2);
  EXPECT_TRUE(WaitAnswers(port, true));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0);
}

TEST_F(Installed, ASecondStartOnTheSamePortFailsAndLeavesTheFirstServing) {
  uint16_t port = FreePort();
  pid_t first = Start({"--port", std::to_string(port)});
  ASSERT_TRUE(WaitAnswers(port, true));
  std::string out;
  // The second process, run to its end, must fail with exit code 1 while the first keeps the port.
  EXPECT_EQ(RunToEnd({"--port", std::to_string(port)}, &out), 1);
  EXPECT_NE(out.find("failed to start"), std::string::npos) << out;
  auto log = LogMessages();
  // Six kept lines: two from the first start, then the second process's start and port-in-use
  // error, written twice as the same pair.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2], "Iniciando Servidor");
  EXPECT_NE(log[3].find("Erro: "), std::string::npos);
  EXPECT_NE(log[3].find("in use"), std::string::npos) << log[3];
  EXPECT_EQ(log[4], "Iniciando Servidor");
  EXPECT_EQ(log[5], log[3]);
  EXPECT_TRUE(Answers(port));
  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first), 0);
}

TEST_F(Installed, InstallWritesTheUnitWithItsDescriptionAndUninstallRemovesIt) {
  // The unit goes into a folder of the test's own through --unit-dir.
  std::string units = dir.path + "/units";
  fs::create_directory(units);
  TempDir backups;
  // Appending a [BACKUP] Folder makes the unit list that folder among its writable paths.
  std::ofstream(dir.path + "/ServerConfig.ini", std::ios::app)
      << "\n[BACKUP]\nFolder=" << backups.path << "\n";
  uint16_t port = FreePort();
  std::string out;
  ASSERT_EQ(RunToEnd({"INSTALL", "--unit-dir", units, "--port", std::to_string(port)}, &out), 0);
  EXPECT_NE(out.find("installed"), std::string::npos) << out;
  std::string unit = ReadAll(units + "/ServidorOrvalis.service");
  EXPECT_NE(unit.find("[Unit]\nDescription=Serviço de banco de dados para o Orvalis (Velmora)\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  EXPECT_NE(
      unit.find("ExecStart=" + fs::canonical(exe).string() + " --port " + std::to_string(port)),
      std::string::npos)
      << unit;
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Iniciando Servidor", "Criando Serviço do Servidor"}));
  // Runs as the service's own user where it exists, and may write only its own folder, the
  // embedded database's and the backups' (a folder that may not exist yet: "-").
  EXPECT_EQ(unit.find("\nUser=orvalis\n") != std::string::npos, getpwnam("orvalis") != nullptr)
      << unit;
  // The embedded database's folder with a trailing slash, in the form ReadWritePaths lists it.
  std::string db_folder = fs::path(db.AttachString()).parent_path().string() + "/";
  for (std::string line :
       {"ReadWritePaths=" + fs::canonical(dir.path).string() + "/ " + db_folder + " -" +
            backups.path + "/ ",
        std::string("ProtectSystem=strict\n"), std::string("NoNewPrivileges=yes\n"),
        std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_RAW\n"),
        std::string("SystemCallFilter=@system-service\n")})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " not in\n" << unit;
  // The unit is verified by systemd-analyze only where that tool is installed.
  if (std::system("command -v systemd-analyze >/dev/null") == 0) {
    EXPECT_EQ(std::system(("systemd-analyze verify " + units + "/ServidorOrvalis.service").c_str()),
              0);
  }

  // Uninstall is accepted in the slash form, and with /silent it prints nothing.
  ASSERT_EQ(RunToEnd({"/uninstall", "/silent", "--unit-dir", units, "--port", std::to_string(port)},
                     &out),
            0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(units + "/ServidorOrvalis.service"));
}

TEST_F(Installed, HelpAndVersionPrintAndEndWithoutStartingAServer) {
  // A server on the default port would make every later start fail: the port stays free only
  // if --help and --version end before the module is made.
  uint16_t port = FreePort();
  std::string out;
  ASSERT_EQ(RunToEnd({"--port", std::to_string(port), "--version"}, &out), 0);
  EXPECT_EQ(out, std::string("OrvalisServidor ") + orvalis::kVersionText + "\n");
  // Both spellings of help must list every switch.
  for (std::string help : {"--help", "-h"}) {
    ASSERT_EQ(RunToEnd({help}, &out), 0) << help;
    for (const char* listed :
         {"INSTALL", "UNINSTALL", "SILENT", "--port N", "--unit-dir DIR", "--help", "--version"})
      EXPECT_NE(out.find(listed), std::string::npos) << listed << " not in\n" << out;
  }
  // Neither a log file nor an answer on the port may appear after these runs.
  EXPECT_FALSE(fs::exists(dir.path + "/ServerLog.log"));
  EXPECT_FALSE(Answers(port));
}

TEST_F(Installed, AnErrorAtTheEntryEndsWithExitCodeOneAfterItsLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--port", "abc"}, "Erro: Invalid port: abc"},
      {{"--web-port", "70000"}, "Erro: Invalid port: 70000"},
      {{"--frobnicate"}, "Erro: Unknown command line argument: --frobnicate"},
  };
  // The log is removed before each case so LogMessages sees only that run's single error line.
  for (const Case& c : cases) {
    fs::remove(dir.path + "/ServerLog.log");
    EXPECT_EQ(RunToEnd(c.args), 1);
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{c.line}));
  }
}

TEST_F(Installed, TheBackupSwitchAsksTheRunningServiceAndWaitsForTheProvenBackup) {
  std::string out;
  // Nobody to ask yet: said so, exit code 1.
  EXPECT_EQ(RunToEnd({"BACKUP"}, &out), 1);
  EXPECT_NE(out.find("does not answer"), std::string::npos) << out;

  uint16_t port = FreePort();
  pid_t pid = Start({"--port", std::to_string(port)});
  ASSERT_TRUE(WaitAnswers(port, true));
  // Lower-case backup works as BACKUP does; the run returns only after the backup it reports is in
  // the backup folder.
  ASSERT_EQ(RunToEnd({"backup"}, &out), 0) << out;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path + "/backup"))
    files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  // rfind at position 0 checks that the output begins with the backup file's path and a newline.
  EXPECT_EQ(out.rfind(files[0] + "\n", 0), 0u) << out;
  EXPECT_NE(out.find(" bytes, "), std::string::npos) << out;
  EXPECT_NE(out.find("CAD_USUARIO 0\n"), std::string::npos) << out;
  EXPECT_NE(ReadAll(dir.path + "/ServerLog.log").find("Backup conclu"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0);
  // A clean stop leaves no ServidorOrvalis.sock in the folder.
  EXPECT_FALSE(fs::exists(dir.path + "/ServidorOrvalis.sock"));

  ASSERT_EQ(RunToEnd({"--help"}, &out), 0);
  EXPECT_NE(out.find("BACKUP"), std::string::npos) << out;
}

// The first line of an HTTP answer to GET path on 127.0.0.1:port; "" when nothing answers.
std::string HttpStatusLine(uint16_t port, const std::string& path) {
  int fd = -1;
  try {
    fd = ConnectLoopback(port);
  } catch (const std::exception&) {
    return "";
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    timeval tv{5, 0};
    // A 5 s receive timeout keeps a silent server from blocking the test.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    // Reads until a CR LF has arrived, the peer closes, a read times out, or 64 reads are done.
    for (int i = 0; i < 64 && answer.find("\r\n") == std::string::npos; ++i) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  // When no CR LF came, find gives npos and substr returns all that was read.
  return answer.substr(0, answer.find("\r\n"));
}

// A stop with a drain: the balancer's health check turns not ready, new connections are refused,
// idle sessions close at once, a reply being sent is sent whole, and the process then ends
// without waiting out its time; a session still busy when the time is up is cut.
TEST_F(Installed, ADrainingStopLetsTheRunningReplyFinishWholeAndClosesIdleSessions) {
  // A reply of many megabytes stays in flight while its client does not read.
  db.Run(
      "execute block as declare i integer = 0; begin while (i < 20000) do begin "
      "insert into CAD_USUARIO (USUARIO, SENHA, \"NOME COMPLETO\", FUNCAO) values "
      "(:i || lpad('', 240, 'u'), lpad('', 220, 's'), lpad('', 140, 'n'), lpad('', 140, 'f')); "
      "i = i + 1; end end");
  // Sent raw with no read of its answer, so the large reply backs up in the socket buffers.
  const std::string request =
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"TProviderUsuario.AS_GetRecords\","
      "\"params\":{\"ProviderName\":\"DS_ProviderUsuario\"}}\n";
  struct Case {
    int drain_seconds;
    bool read_reply;  // the busy client reads its reply after the stop request
  } cases[] = {{30, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drain_seconds);
    uint16_t port = FreePort(), web = FreePort();
    pid_t pid = Start({"--port", std::to_string(port), "--web-port", std::to_string(web),
                       "--drain-seconds", std::to_string(c.drain_seconds)});
    ASSERT_TRUE(WaitAnswers(port, true));
    EXPECT_NE(HttpStatusLine(web, "/readyz").find(" 200 "), std::string::npos);
    RpcClient idle(port);
    idle.Result("TProviderLogin.AS_GetProviderNames");
    RpcClient busy(port);
    busy.SendRaw(request);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the reply fills the socket's buffers
    const auto stop = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);

    EXPECT_EQ(idle.ReadLine(10000), "");  // closed, well before the drain time
    EXPECT_TRUE(WaitAnswers(port, false));
    EXPECT_NE(HttpStatusLine(web, "/readyz").find(" 503 "), std::string::npos);
    // WNOHANG returns 0 while the child still runs: the stop must wait for the reply in flight.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "ended while a reply was being sent";
    if (c.read_reply) {
      std::string line = busy.ReadLine(30000);
      rapidjson::Document reply;
      reply.Parse(line.c_str());
      ASSERT_FALSE(reply.HasParseError()) << line.substr(0, 200);
      ASSERT_TRUE(reply.HasMember("result")) << line.substr(0, 200);
      EXPECT_EQ(reply["result"]["RecsOut"].GetInt(), 20000);
      EXPECT_EQ(busy.ReadLine(10000), "");  // then closed
      EXPECT_EQ(WaitExit(pid), 0);
      // Ending within 15 s, well under the 30 s drain, shows the process did not wait out its time
      // once the reply was sent.
      EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(15));
    } else {
      EXPECT_EQ(WaitExit(pid), 0);
      // Without a reader the reply cannot finish, so the process ends only when the drain time
      // runs out and that session is cut.
      EXPECT_GE(std::chrono::steady_clock::now() - stop, std::chrono::seconds(c.drain_seconds));
    }
    EXPECT_FALSE(Answers(port));
  }
}

}  // namespace
