// The service manager layer: what a service module and the service application of the design
// expect, on systemd. INSTALL and UNINSTALL write and remove the unit; without them the process
// runs the service in the foreground, maps signals to control requests (SIGTERM and SIGINT stop,
// SIGUSR1 pauses, SIGUSR2 continues) and reports readiness to systemd when started by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

enum class Status { Stopped, StartPending, Running, Paused, StopPending };

// Base of a service module: the platform's default handling of each control request; a module
// overrides the ones it takes part in and calls the base for the platform's share.
class TService {
 public:
  virtual ~TService() = default;

  std::string Name;         // the unit is <Name>.service
  std::string DisplayName;  // carried for the record; systemd has no display name
  // The system user the installed unit runs as when that user exists; root otherwise.
  std::string Account;
  // Folders the service writes besides its executable's; the installed unit makes the rest of
  // the file system read-only.
  std::vector<std::string> WritablePaths;

  // Start requested; `started` false means the start failed. An exception means the same.
  virtual void OnStart(bool& started) { started = true; }
  virtual void OnAfterInstall() {}

  virtual bool DoStop();
  virtual bool DoPause();
  virtual bool DoContinue();
  virtual void DoInterrogate();
  virtual void DoShutdown();

  Status CurrentStatus() const { return status_; }
  void RequestEnd() { end_requested_ = true; }
  bool EndRequested() const { return end_requested_; }

 protected:
  void SetStatus(Status s);
  friend class TServiceApplication;

 private:
  Status status_ = Status::Stopped;
  bool end_requested_ = false;
};

struct CommandLine {
  bool install = false, uninstall = false, silent = false;
  bool backup = false;  // BACKUP: ask the running service for a backup and wait for it
  bool help = false, version = false;            // --help, --version: print and end, nothing else
  std::optional<uint16_t> port;                  // --port N
  std::optional<uint16_t> web_port;              // --web-port N
  int drain_seconds = 0;                         // --drain-seconds N
  std::string unit_dir = "/etc/systemd/system";  // --unit-dir DIR
  std::vector<std::string> passed_on;  // options the installed unit starts the service with
};

// Parses INSTALL, UNINSTALL, SILENT, BACKUP, HELP (in any case, with or without a leading '/' or
// '-') and the start options; throws std::runtime_error naming what it does not understand.
CommandLine ParseCommandLine(int argc, char** argv);

// What --help prints: the switches and options ParseCommandLine takes.
std::string Usage(const std::string& program);

// The unit file of a service.
std::string UnitFilePath(const CommandLine& cl, const std::string& service_name);

class TServiceApplication {
 public:
  // Blocks the control signals in the calling thread, so that every thread started afterwards
  // leaves them to the service's own loop: construct it before anything starts a thread.
  explicit TServiceApplication(CommandLine cl);
  const CommandLine& Options() const { return cl_; }

  // Installs, uninstalls, or runs the service until it stops. Returns the exit code; throws for
  // failures that end the program (an unwritable unit folder, say).
  int Run(TService& service);

 private:
  int Install(TService& service);
  int Uninstall(TService& service);
  int RunService(TService& service);
  CommandLine cl_;
};

}  // namespace service
