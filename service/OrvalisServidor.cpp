// OrvalisServidor: the program entry.
#include <sys/resource.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <string>

#include "model/Abort.h"
#include "model/backup/Backup.Control.h"
#include "model/log/Log.h"
#include "platform/service/Service.h"
#include "service/ServerContainerUnit.h"

namespace {
constexpr const char* kUsage =
    "Usage: OrvalisServidor [INSTALL | UNINSTALL | BACKUP | HELP] [SILENT] [--port N]"
    " [--unit-dir DIR]\n"
    "  (no switch)  run the server in the foreground until SIGTERM or SIGINT\n"
    "  INSTALL      write and enable the systemd unit ServidorOrvalis.service\n"
    "  UNINSTALL    disable and remove the unit\n"
    "  BACKUP       ask the running server for a backup now; waits until it is written and\n"
    "               verified, prints its file and rows per table; exit code 0 when it succeeded\n"
    "  SILENT       no confirmation line for INSTALL or UNINSTALL\n"
    "  --port N     listen on port N instead of 230\n"
    "  --unit-dir DIR  write the unit into DIR instead of /etc/systemd/system\n";

// Every client connection is a file descriptor: take all the hard limit allows (systemd gives a
// service a soft limit of 1024).
void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}
}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  RaiseFileLimit();
  try {
    service::CommandLine options = service::ParseCommandLine(argc, argv);
    if (options.help) {
      std::cout << kUsage;
      return 0;
    }
    if (options.backup)
      return backup::RequestBackup(backup::ControlSocketPath(), std::cout, std::cerr);
    service::TServiceApplication application(std::move(options));
    const service::CommandLine& cl = application.Options();
    TServidorOrvalis module(cl.port, service::UnitFilePath(cl, "ServidorOrvalis"));
    return application.Run(module);
  } catch (const EAbort&) {
    return 1;  // logged where it was raised
  } catch (const std::exception& e) {
    std::cerr << "Erro: " << e.what() << std::endl;
    try {
      TModelLog::New()->Params()->MessageLog(std::string("Erro: ") + e.what())->End()->SaveLog();
    } catch (const std::exception&) {
      // Nowhere left to say it.
    }
    return 1;
  }
}
