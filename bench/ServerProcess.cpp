/*
 * Runs the server executable as a child process from a temporary folder of its own, and reads any
 * process's resident memory from /proc. The constructor copies the executable, writes the
 * configuration file beside it, and spawns the child with stdout and stderr going to output.log.
 * It then polls the chosen port with Accepts until a connect succeeds, the child exits or 30 s
 * pass. The destructor stops the child, first with SIGTERM and then with SIGKILL.
 */
#include "bench/ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/RpcClient.h"

extern char** environ;

namespace bench {
namespace {

// A successful loopback connect means the server is listening, and the probe socket is closed at
// once. If socket() fails, connect fails too and the result is false.
bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Reads whitespace-separated tokens and takes the number after the VmRSS: and VmHWM: keys. /proc
// reports these in kB, so "VmRSS: 20480 kB" becomes 20971520 bytes. A pid with no status file,
// such as -1, gives zeros.
ProcessMemory MemoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  ProcessMemory m;
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> m.rss;
      m.rss *= 1024;
    } else if (key == "VmHWM:") {
      in >> m.peak;
      m.peak *= 1024;
    }
    // Skips the rest of the line, including the "kB" unit, so the next token read is the next
    // line's key.
    in.ignore(1 << 20, '\n');
  }
  return m;
}

ServerProcess::ServerProcess(const std::string& executable, const DatabaseFile& db,
                             uint16_t web_port) {
  // The copy makes the ServerConfig.ini written beside it the configuration this process reads.
  std::string exe = dir_.path + "/OrvalisServidor";
  std::filesystem::copy_file(executable, exe);
  {
    std::ofstream ini(dir_.path + "/ServerConfig.ini");
    ini << "[CONFIGURACAO]\nDataBase=" << db.attach << "\nUserName=" << db.user
        << "\nPassword=" << db.password << "\nProtocol=TCPIP\nHostName=127.0.0.1\nPort=3050\n";
  }
  port_ = testing_support::FreePort();
  std::string port = std::to_string(port_);
  std::string log = dir_.path + "/output.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened on the log first and then duplicated onto 2. The order matters: stderr
  // joins the same truncated file only after stdout points to it.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args{exe, "--port", port};
  if (web_port) args.insert(args.end(), {"--web-port", std::to_string(web_port)});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + exe);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Accepts(port_)) {
    int status;
    // The child ended before it listened. pid_ is set to -1 so that no later code signals or waits
    // on a reaped pid, and the log goes into the exception.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      throw std::runtime_error("OrvalisServidor ended at start: " + text);
    }
    // A throwing constructor means the destructor never runs, so the child is killed and reaped
    // here before throwing.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      throw std::runtime_error("OrvalisServidor did not start within 30 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits up to 300 × 50 ms = 15 s for the child to end after SIGTERM, then sends SIGKILL and blocks
// until it is reaped.
ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

}  // namespace bench
