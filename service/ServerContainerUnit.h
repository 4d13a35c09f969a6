// TServidorOrvalis: the service module. It owns the server, its transport and the 49
// server-class entries, starts and stops the server on control requests and logs its life.
#pragma once

#include <atomic>
#include <memory>

#include "model/backup/Backup.Control.h"
#include "model/backup/Backup.Scheduler.h"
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

  // On a stop request, seconds to let sessions leave before they are cut (--drain-seconds).
  int DrainSeconds = 0;

  datasnap::TDSServer DSServer;
  // Daily and on-demand backups, on a thread of their own for the module's whole life.
  backup::BackupScheduler Backup;
  std::unique_ptr<web::WebServer> Web;  // the web face, while it runs

 private:
  void ServiceCreate();
  void ServiceStart(bool& started);
  void ServiceAfterInstall();
  void Log(const std::string& message);
  void StartServers();
  void StopServers();
  void DrainServers();

  std::shared_ptr<iModelLog> FLog;
  void StartBackups();
  void StopBackups();

  std::string unit_file_;
  backup::ControlSocket control_{Backup};
  std::optional<uint16_t> web_port_;
  std::atomic<bool> draining_{false};  // the web face reads it: not ready, no new sessions
};
