// TServidorOrvalis: the service module. It owns the server, its transport and the 49
// server-class entries, starts and stops the server on control requests and logs its life.
#pragma once

#include <memory>

#include "model/log/Log.Interfaces.h"
#include "platform/datasnap/DSServer.h"
#include "platform/service/Service.h"
#include "platform/web/WebServer.h"

class TServidorOrvalis : public service::TService {
 public:
  // Runs ServiceCreate: logs "Iniciando Servidor" and starts the server. `port` replaces the
  // transport's port 230 for development and tests.
  // `web_port` replaces the web face's [WEB] Port (and turns the face on without a [WEB]).
  explicit TServidorOrvalis(std::optional<uint16_t> port = std::nullopt, std::string unit_file = {},
                            std::optional<uint16_t> web_port = std::nullopt);
  ~TServidorOrvalis() override;

  void OnStart(bool& started) override { ServiceStart(started); }
  void OnAfterInstall() override { ServiceAfterInstall(); }
  bool DoStop() override;
  bool DoPause() override;
  bool DoContinue() override;

  datasnap::TDSServer DSServer;
  std::unique_ptr<web::WebServer> Web;  // the web face, while it runs

 private:
  void ServiceCreate();
  void ServiceStart(bool& started);
  void ServiceAfterInstall();
  void Log(const std::string& message);
  void StartServers();
  void StopServers();

  std::shared_ptr<iModelLog> FLog;
  std::string unit_file_;
  std::optional<uint16_t> web_port_;
};
