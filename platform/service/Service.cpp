/*
 * Parses the command line, writes or removes the systemd unit, and runs a service in the
 * foreground. The TServiceApplication constructor blocks the control signals so that RunService
 * can take them one at a time with sigwait. Run then dispatches to Install, Uninstall or
 * RunService. Each Do* handler changes the status through SetStatus, which also reports to
 * systemd. The stop handlers set the end flag that ends RunService's loop.
 */
#include "platform/service/Service.h"

#include <pwd.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "platform/process/ExecutableDir.h"
#include "platform/text/Case.h"

namespace service {
namespace {

// Checks for the directory that systemd creates at boot on machines it manages.
bool SystemdRuns() { return std::filesystem::exists("/run/systemd/system"); }

// systemctl only where systemd manages this machine; elsewhere the unit file is all there is.
void Systemctl(const std::string& args) {
  if (!SystemdRuns()) return;
  // The command's output is discarded. A nonzero exit status is only reported on standard error;
  // it does not stop the caller.
  std::string cmd = "systemctl " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::cerr << "systemctl " << args << " failed" << std::endl;
}

}  // namespace

void TService::SetStatus(Status s) {
  status_ = s;
  // Running and Paused send a STATUS text, and StopPending sends STOPPING=1, telling systemd that
  // shutdown has begun. Stopped and StartPending notify nothing; only status_ changes.
  const char* text = s == Status::Running       ? "STATUS=running"
                     : s == Status::Paused      ? "STATUS=paused"
                     : s == Status::StopPending ? "STOPPING=1"
                                                : nullptr;
  if (text) sd_notify(0, text);
}

bool TService::DoStop() {
  SetStatus(Status::StopPending);
  // RunService checks EndRequested after each signal, so its loop ends once this returns.
  RequestEnd();
  return true;
}

bool TService::DoPause() {
  SetStatus(Status::Paused);
  return true;
}

bool TService::DoContinue() {
  SetStatus(Status::Running);
  return true;
}

void TService::DoInterrogate() {}

void TService::DoShutdown() {
  // Does the same as DoStop, but RunService maps no signal to it.
  SetStatus(Status::StopPending);
  RequestEnd();
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      cl.help = true;
      continue;
    }
    if (arg == "--version") {
      cl.version = true;
      continue;
    }
    // Strips leading '/' and '-' so "/install", "-INSTALL" and "--install" all match. "--port"
    // becomes "PORT". The exact "--help" and "--version" were caught earlier.
    std::string word = arg;
    while (!word.empty() && (word[0] == '/' || word[0] == '-')) word.erase(0, 1);
    std::string upper = text::ToUpper(word);
    if (upper == "INSTALL") {
      cl.install = true;
    } else if (upper == "UNINSTALL") {
      cl.uninstall = true;
    } else if (upper == "SILENT") {
      cl.silent = true;
    } else if (upper == "BACKUP") {
      cl.backup = true;
    } else if (upper == "HELP" || upper == "H") {
      cl.help = true;
    } else if (upper == "DRAIN-SECONDS") {
      if (i + 1 >= argc) throw std::runtime_error("Option " + arg + " needs a value");
      // Advancing i consumes the option's value, so the loop does not parse it as a switch.
      std::string value = argv[++i];
      char* end = nullptr;
      errno = 0;
      // The errno, end and range checks reject overflow, "12x" and "-5". An empty value is
      // rejected explicitly. "90" yields 90.
      long seconds = std::strtol(value.c_str(), &end, 10);
      if (errno || value.empty() || *end || seconds < 0 || seconds > 3600)
        throw std::runtime_error("Invalid drain seconds: " + value);
      cl.drain_seconds = static_cast<int>(seconds);
      // Kept in canonical spelling so that Install appends, for example, "--drain-seconds 90" to
      // ExecStart.
      cl.passed_on.push_back("--drain-seconds");
      cl.passed_on.push_back(value);
    } else if (upper == "PORT" || upper == "WEB-PORT" || upper == "UNIT-DIR") {
      if (i + 1 >= argc) throw std::runtime_error("Option " + arg + " needs a value");
      std::string value = argv[++i];
      if (upper == "PORT" || upper == "WEB-PORT") {
        char* end = nullptr;
        errno = 0;
        long port = std::strtol(value.c_str(), &end, 10);
        // The range check keeps the cast below within uint16_t.
        if (errno || *end || port < 0 || port > 65535)
          throw std::runtime_error("Invalid port: " + value);
        (upper == "PORT" ? cl.port : cl.web_port) = static_cast<uint16_t>(port);
        cl.passed_on.push_back(upper == "PORT" ? "--port" : "--web-port");
        cl.passed_on.push_back(value);
      } else {
        // Not passed on: it only tells Install and Uninstall where the unit file lives.
        cl.unit_dir = value;
      }
    } else {
      throw std::runtime_error("Unknown command line argument: " + arg);
    }
  }
  return cl;
}

std::string Usage(const std::string& program) {
  return "Usage: " + program +
         " [INSTALL | UNINSTALL | BACKUP] [SILENT] [--port N] [--web-port N]\n"
         "       [--drain-seconds N] [--unit-dir DIR]\n"
         "\n"
         "Without a switch the server runs in the foreground until SIGTERM or SIGINT\n"
         "(SIGUSR1 pauses, SIGUSR2 continues); under systemd it reports readiness.\n"
         "\n"
         "Switches (any case, with or without a leading / or -):\n"
         "  INSTALL          write the systemd unit and enable it\n"
         "  UNINSTALL        disable the unit and remove it\n"
         "  BACKUP           ask the running server for a backup now; waits until it is written\n"
         "                   and verified, prints its file and rows per table; exit code 0 when\n"
         "                   it succeeded\n"
         "  SILENT           no confirmation line for INSTALL or UNINSTALL\n"
         "\n"
         "Options:\n"
         "  --port N         listen on port N instead of 230; an installed unit keeps it\n"
         "  --web-port N     serve the web face on port N; an installed unit keeps it\n"
         "  --drain-seconds N  on SIGTERM, first stop accepting, report not ready on /readyz\n"
         "                   and wait up to N seconds (at most 3600) for running requests to\n"
         "                   finish and sessions to close; then stop. An installed unit\n"
         "                   keeps it. Default 0: stop at once\n"
         "  --unit-dir DIR   the unit folder (default /etc/systemd/system)\n"
         "  --help           print this text and end\n"
         "  --version        print the version and end\n"
         "\n"
         "ServerConfig.ini and ServerLog.log live beside the executable.\n";
}

std::string UnitFilePath(const CommandLine& cl, const std::string& service_name) {
  // With unit_dir "/etc/systemd/system" and name "svc" this gives
  // "/etc/systemd/system/svc.service".
  return (std::filesystem::path(cl.unit_dir) / (service_name + ".service")).string();
}

namespace {
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  // SIGHUP is included so that it reaches sigwait too, instead of its default action of ending the
  // process.
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&set, s);
  return set;
}
}  // namespace

TServiceApplication::TServiceApplication(CommandLine cl) : cl_(std::move(cl)) {
  sigset_t set = ControlSignals();
  // Threads created later inherit this mask. Without it, a thread could receive SIGTERM or SIGUSR1
  // and the default action would end the process instead of the loop handling it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int TServiceApplication::Run(TService& service) {
  // INSTALL takes precedence when both INSTALL and UNINSTALL are given.
  if (cl_.install) return Install(service);
  if (cl_.uninstall) return Uninstall(service);
  return RunService(service);
}

namespace {
// What the service may do beyond serving: bind port 230 and send ICMP echoes (raw sockets where
// datagram echo sockets are not allowed), write its own folder and the listed ones, nothing else.
std::string Hardening(const TService& service, const std::string& exe_dir, bool as_user) {
  // ReadWritePaths takes a space-separated list, so the executable's folder comes first and the
  // listed folders follow.
  std::string writable = exe_dir;
  for (const std::string& p : service.WritablePaths) writable += " " + p;
  std::string h;
  h += "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_RAW\n";
  // Root keeps its other capabilities: its files may be anyone's (the engine's lock folder is
  // the firebird group's, say).
  if (as_user) h += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW\nRemoveIPC=yes\n";
  h += "NoNewPrivileges=yes\n";
  h += "UMask=0027\n";
  h += "ProtectSystem=strict\n";
  // The embedded engine's log is optional ('-': ignored where the folder does not exist).
  h += "ReadWritePaths=" + writable + " -/var/log/firebird\n";
  h += "ProtectHome=yes\n";
  h += "PrivateTmp=yes\n";
  // The embedded engine locks a database through files in /tmp/firebird: every process that
  // opens the same file (isql-fb, a backup) must see the same ones.
  h += "BindPaths=-/tmp/firebird\n";
  h += "PrivateDevices=yes\n";
  h += "PrivateMounts=yes\n";
  h += "ProtectProc=invisible\n";
  h += "ProtectKernelTunables=yes\n";
  h += "ProtectKernelModules=yes\n";
  h += "ProtectKernelLogs=yes\n";
  h += "ProtectControlGroups=yes\n";
  h += "ProtectClock=yes\n";
  h += "ProtectHostname=yes\n";
  // AF_UNIX: readiness notification and the journal.
  h += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
  h += "RestrictNamespaces=yes\n";
  h += "RestrictRealtime=yes\n";
  h += "RestrictSUIDSGID=yes\n";
  h += "LockPersonality=yes\n";
  h += "SystemCallArchitectures=native\n";
  h += "SystemCallFilter=@system-service\n";
  // A refused call fails with an error the program reports, rather than killing the service.
  h += "SystemCallErrorNumber=EPERM\n";
  return h;
}
}  // namespace

int TServiceApplication::Install(TService& service) {
  std::string path = UnitFilePath(cl_, service.Name);
  std::string exe = process::ExecutableDir();
  char buf[4096];
  // readlink does not NUL-terminate its result, so n is used as the length. One byte is kept
  // spare. On failure the path falls back to a name in the executable's folder.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exec = n > 0 ? std::string(buf, static_cast<size_t>(n)) : exe + "OrvalisServidor";
  for (const std::string& o : cl_.passed_on) exec += " " + o;
  // A User= line is written only when the account is named and exists when installing; otherwise
  // the unit runs as root.
  const bool as_user = !service.Account.empty() && getpwnam(service.Account.c_str()) != nullptr;
  {
    std::ofstream out(path, std::ios::trunc);
    out << "[Unit]\n"
        << "After=network-online.target\n"
        << "Wants=network-online.target\n"
        << "\n[Service]\n"
        << "Type=notify\n"
        << "ExecStart=" << exec << "\n"
        << "WorkingDirectory=" << exe << "\n"
        << (as_user ? "User=" + service.Account + "\n" : "") << "TimeoutStartSec=5\n"
        << "TimeoutStopSec=" << 30 + cl_.drain_seconds << "\n"
        << "LimitNOFILE=65536\n"
        << Hardening(service, exe, as_user) << "\n[Install]\n"
        << "WantedBy=multi-user.target\n";
    out.close();
    // Checked after close so that a failure while flushing is also caught.
    if (!out) throw std::runtime_error("Unable to write " + path + ": " + std::strerror(errno));
  }
  // The reload comes before enable so that systemd reads the newly written file.
  Systemctl("daemon-reload");
  Systemctl("enable " + service.Name + ".service");
  service.OnAfterInstall();
  if (!cl_.silent) std::cout << "Service installed successfully" << std::endl;
  return 0;
}

int TServiceApplication::Uninstall(TService& service) {
  std::string path = UnitFilePath(cl_, service.Name);
  Systemctl("disable " + service.Name + ".service");
  std::error_code ec;
  // remove returns false without an error when the file is already absent, so uninstalling a
  // missing unit still succeeds.
  if (!std::filesystem::remove(path, ec) && ec)
    throw std::runtime_error("Unable to remove " + path + ": " + ec.message());
  Systemctl("daemon-reload");
  if (!cl_.silent) std::cout << "Service uninstalled successfully" << std::endl;
  return 0;
}

int TServiceApplication::RunService(TService& service) {
  // Control requests arrive as signals and are handled here, one at a time.
  sigset_t set = ControlSignals();

  bool started = false;
  try {
    // OnStart may throw; that is treated the same as started being false.
    service.OnStart(started);
  } catch (...) {
    started = false;
  }
  if (!started) {
    std::cerr << "Service " << service.Name << " failed to start" << std::endl;
    // Sets the status text that systemd shows for the unit; the process then exits with code 1.
    sd_notify(0, "STATUS=failed to start");
    return 1;
  }
  service.SetStatus(Status::Running);
  // The installed unit is Type=notify, so systemd considers the start complete only on READY=1,
  // which must come within TimeoutStartSec.
  sd_notify(0, "READY=1");
  while (!service.EndRequested()) {
    int sig = 0;
    // When sigwait fails, the loop simply waits again.
    if (sigwait(&set, &sig) != 0) continue;
    switch (sig) {
      case SIGTERM:
      case SIGINT:
        service.DoStop();
        break;
      case SIGUSR1:
        // Pausing happens only while Running, and continuing only while Paused, so a repeated
        // SIGUSR1 or a stray SIGUSR2 does nothing.
        if (service.CurrentStatus() == Status::Running) service.DoPause();
        break;
      case SIGUSR2:
        if (service.CurrentStatus() == Status::Paused) service.DoContinue();
        break;
      case SIGHUP:
        // The base DoInterrogate does nothing, so SIGHUP leaves the loop running unless a module
        // overrides it.
        service.DoInterrogate();
        break;
    }
  }
  return 0;
}

}  // namespace service
