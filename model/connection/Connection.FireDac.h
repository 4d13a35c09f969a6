// Orvalis.Model.Connection.FireDac: the database connection manager.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "model/connection/Connection.Interfaces.h"
#include "model/log/Log.Interfaces.h"
#include "utils/configuracoes/Configuracoes.Interfaces.h"

class TModelConnectionFireDac : public iModelConection,
                                public std::enable_shared_from_this<TModelConnectionFireDac> {
 public:
  // A manager with its own log object and its configuration loaded now; later changes of the
  // file do not reach it. Opens nothing.
  static std::shared_ptr<iModelConection> New();

  std::shared_ptr<fb::Connection> Connection() override;
  int IdConnection() override;
  std::shared_ptr<iModelConection> Disconnected(int aIndexConn) override;
  std::shared_ptr<fb::Connection> GetConnection(int aIndexConn) override;

 private:
  TModelConnectionFireDac() = default;
  // Throws EAbort, after logging, unless the configured host answers the echo from itself.
  void CheckHost();
  void SetParams(fb::Connection& connection);
  void Open(fb::Connection& connection);

  std::shared_ptr<fb::Connection> FConnection;
  // Absent until the first IdConnection; a released slot stays, empty.
  std::optional<std::vector<std::shared_ptr<fb::Connection>>> FConnList;
  std::shared_ptr<iModelConfiguracoes> FConfiguracao;
  std::shared_ptr<iModelLog> FLog;
};
