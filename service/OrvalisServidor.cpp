// OrvalisServidor: the program entry.
#include <sys/resource.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <string>

#include "model/Abort.h"
#include "model/log/Log.h"
#include "platform/service/Service.h"
#include "service/ServerContainerUnit.h"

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
}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  RaiseFileLimit();
  try {
    service::TServiceApplication application(service::ParseCommandLine(argc, argv));
    const service::CommandLine& cl = application.Options();
    TServidorOrvalis module(cl.port, service::UnitFilePath(cl, "ServidorOrvalis"), cl.web_port);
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
