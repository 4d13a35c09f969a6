/*
 * TModelConnectionFireDac opens Firebird connections from a configuration loaded once in New.
 * Connection opens a fresh connection on each call and keeps only the latest one. IdConnection
 * first checks the host, then appends a new connection to FConnList and returns its index, which
 * Disconnected and GetConnection take. Both paths share SetParams and Open, and Open turns any
 * failed open into a logged EAbort.
 */
#include "model/connection/Connection.FireDac.h"

#include <exception>
#include <stdexcept>

#include "model/Abort.h"
#include "model/log/Log.h"
#include "platform/firebird/Connection.h"
#include "platform/icmp/Echo.h"
#include "utils/configuracoes/Configuracoes.h"

std::shared_ptr<iModelConection> TModelConnectionFireDac::New() {
  std::shared_ptr<TModelConnectionFireDac> self(new TModelConnectionFireDac());
  self->FLog = TModelLog::New();
  self->FConfiguracao = TModelConfiguracoes::New();
  self->FConfiguracao->Carregar();
  return self;
}

void TModelConnectionFireDac::CheckHost() {
  std::string host = FConfiguracao->Params()->HostName();
  // An empty host names nobody to ask, so nobody answers. Echo errors are not ours to log.
  std::string from = host.empty() ? std::string() : icmp::Echo(host);
  // Succeeds only when the echo answer's address equals the configured string exactly.
  if (from == host && !host.empty()) return;
  FLog->Params()
      ->MessageLog("Erro: IP=> " + host +
                   " é Inválido. O Sistema não conseguiu conexão com o banco de dados. "
                   "Verificar configurações!")
      ->End()
      ->SaveLog();
  throw EAbort();
}

void TModelConnectionFireDac::SetParams(fb::Connection& connection) {
  auto values = FConfiguracao->Params();
  // Appends without clearing, so it expects a connection whose parameter list is still empty.
  std::vector<std::string>& params = connection.Params();
  params.push_back("DriverID=FB");
  params.push_back("Database=" + values->DataBase());
  params.push_back("user_name=" + values->UserName());
  params.push_back("password=" + values->Password());
  params.push_back("Protocolo=" + values->Protocol());
  params.push_back("hostname=" + values->HostName());
  params.push_back("port=" + values->Port());
  params.push_back("CharacterSet=win1252");
}

void TModelConnectionFireDac::Open(fb::Connection& connection) {
  try {
    connection.Open();
  } catch (const std::exception& e) {
    FLog->Params()->MessageLog(std::string("Erro: ") + e.what())->End()->SaveLog();
    throw EAbort();
  }
}

std::shared_ptr<fb::Connection> TModelConnectionFireDac::Connection() {
  // Replaces the kept connection; callers that still hold the previous one keep it open.
  FConnection = std::make_shared<fb::Connection>();
  SetParams(*FConnection);
  Open(*FConnection);
  return FConnection;
}

int TModelConnectionFireDac::IdConnection() {
  CheckHost();
  if (!FConnList) FConnList.emplace();
  auto connection = std::make_shared<fb::Connection>();
  // The slot is taken before Open, so a connection that fails to open still uses an index, and the
  // next one gets the index after it.
  FConnList->push_back(connection);
  int index = static_cast<int>(FConnList->size()) - 1;
  connection->Params().clear();
  SetParams(*connection);
  Open(*connection);
  return index;
}

std::shared_ptr<iModelConection> TModelConnectionFireDac::Disconnected(int aIndexConn) {
  if (!FConnList) return shared_from_this();
  if (aIndexConn < 0 || static_cast<size_t>(aIndexConn) >= FConnList->size())
    throw std::out_of_range("Argument out of range");
  // A reference into the list, so reset empties the slot itself and leaves the indices of later
  // connections unchanged.
  std::shared_ptr<fb::Connection>& slot = (*FConnList)[static_cast<size_t>(aIndexConn)];
  if (slot) {
    slot->Close();
    slot.reset();
  }
  return shared_from_this();
}

std::shared_ptr<fb::Connection> TModelConnectionFireDac::GetConnection(int aIndexConn) {
  if (!FConnList || aIndexConn < 0 || static_cast<size_t>(aIndexConn) >= FConnList->size())
    throw std::out_of_range("Argument out of range");
  return (*FConnList)[static_cast<size_t>(aIndexConn)];
}
