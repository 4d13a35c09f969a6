// OrvalisServidor: the program entry.
#include <sys/resource.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "model/Abort.h"
#include "model/backup/Backup.Config.h"
#include "model/backup/Backup.Control.h"
#include "orvalis/Version.h"
#include "model/log/Log.h"
#include "platform/process/ExecutableDir.h"
#include "platform/service/Service.h"
#include "service/ServerContainerUnit.h"
#include "utils/configuracoes/Configuracoes.Interfaces.h"
#include "utils/configuracoes/Configuracoes.h"

namespace {
// Every client connection is a file descriptor: take all the hard limit allows (systemd gives a
// service a soft limit of 1024).
void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}
// What the installed service must be able to write besides its own folder: the folder of an
// embedded database (DataBase a plain absolute path, not host:path) and the backups' folder.
std::vector<std::string> WritableFolders() {
  std::vector<std::string> folders;
  std::string database = TModelConfiguracoes::New()->Carregar()->Params()->DataBase();
  if (!database.empty() && database[0] == '/')
    folders.push_back(database.substr(0, database.rfind('/') + 1));
  std::string backups = backup::ReadBackupConfig().folder;
  if (backups.empty() || backups.back() != '/') backups += '/';
  if (backups.rfind(process::ExecutableDir(), 0) != 0 &&
      (folders.empty() || backups.rfind(folders[0], 0) != 0))
    // "-": systemd would refuse to start the unit while the folder is missing; the backup then
    // fails with its cause in the log instead.
    folders.push_back("-" + backups);
  return folders;
}
}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  RaiseFileLimit();
  try {
    service::CommandLine command_line = service::ParseCommandLine(argc, argv);
    // Answered before the module exists: asking for help must not start a server or write a log.
    if (command_line.help) {
      std::cout << service::Usage("OrvalisServidor");
      return 0;
    }
    if (command_line.version) {
      std::cout << "OrvalisServidor " << orvalis::kVersionText << std::endl;
      return 0;
    }
    if (command_line.backup)
      return backup::RequestBackup(backup::ControlSocketPath(), std::cout, std::cerr);
    service::TServiceApplication application(std::move(command_line));
    const service::CommandLine& cl = application.Options();
    TServidorOrvalis module(cl.port, service::UnitFilePath(cl, "ServidorOrvalis"), cl.web_port);
    module.Account = "orvalis";
    module.DrainSeconds = cl.drain_seconds;
    if (cl.install) module.WritablePaths = WritableFolders();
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
