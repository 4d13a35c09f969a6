#include "service/ServerContainerUnit.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <sstream>
#include <thread>

#include "model/Abort.h"
#include "model/connection/Connection.Factory.h"
#include "model/log/Log.h"
#include "model/provider/Provider.Factory.h"
#include "platform/ini/IniFile.h"
#include "platform/process/ExecutableDir.h"
#include "service/WebFace.h"

namespace {

constexpr const char* kDescription = "Serviço de banco de dados para o Orvalis (Velmora)";

// The server-class entries in creation order, each with the factory getter its handler calls.
struct Entry {
  const char* name;
  datasnap::TPersistentClass (iProviderFactory::*getter)();
};
const Entry kEntries[] = {
#define ORVALIS_ENTRY(getter, server_class, entry) {entry, &iProviderFactory::getter},
    ORVALIS_PROVIDER_GETTERS(ORVALIS_ENTRY)
#undef ORVALIS_ENTRY
};

std::string ConfigPath() {
  return (std::filesystem::path(process::ExecutableDir()) / "ServerConfig.ini").string();
}

// [TCP] TLS=1: the certificate and key of [TCP], else those of [WEB]; none (plain) without it.
// The desktop clients speak plain TCP, so TLS is never on unless asked for.
std::pair<std::string, std::string> TcpTlsFiles(const std::string& ini_path) {
  ini::IniFile ini(ini_path);
  const std::string tls = ini.ReadString("TCP", "TLS", "0");
  if (tls == "0" || tls.empty()) return {};
  if (tls != "1") throw std::runtime_error("[TCP] TLS \"" + tls + "\" is not 0 or 1");
  for (const char* section : {"TCP", "WEB"}) {
    std::string certificate = ini.ReadString(section, "Certificate", "");
    std::string key = ini.ReadString(section, "PrivateKey", "");
    if (certificate.empty() && key.empty()) continue;
    if (certificate.empty() || key.empty())
      throw std::runtime_error(std::string("[") + section +
                               "] needs both Certificate and PrivateKey for TLS");
    return {certificate, key};
  }
  throw std::runtime_error(
      "[TCP] TLS=1 without a certificate: set Certificate and PrivateKey in [TCP] or [WEB]");
}

// Change sets are audited when the database has the audit table; without it the server says
// so once. A database that does not answer now is asked again at the first change set.
void LookForAuditTable(const std::function<void(const std::string&)>& log) {
  datasnap::SetAuditSecretFields({"SENHA"});
  datasnap::SetAuditing(datasnap::Auditing::Unknown);
  bool found = false;
  try {
    auto query = TModelConectionFactory::New()->Query();
    query->OpenSql("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'AUDITORIA'");
    found = query->DataSet()->Next();
  } catch (...) {  // EAbort too: the connection has logged why
    return;
  }
  datasnap::SetAuditing(found ? datasnap::Auditing::On : datasnap::Auditing::Off);
  if (!found)
    log("Tabela AUDITORIA ausente: alterações não são auditadas (db/upgrade/auditoria.sql)");
}

}  // namespace

TServidorOrvalis::TServidorOrvalis(std::optional<uint16_t> port, std::string unit_file,
                                   std::optional<uint16_t> web_port)
    : unit_file_(std::move(unit_file)), web_port_(web_port) {
  Name = "ServidorOrvalis";
  DisplayName = "ServidorOrvalis";
  DSServer.SetPort(port.value_or(230));
  DSServer.SetPoolSize(10);
  for (const Entry& e : kEntries) {
    auto getter = e.getter;
    // The entry's GetClass handler: one getter of the process-wide factory, unchanged.
    DSServer.AddServerClass({e.name, [getter] { return (ProviderFactory().get()->*getter)(); }});
  }
  ServiceCreate();
}

TServidorOrvalis::~TServidorOrvalis() {
  StopBackups();
  StopServers();
}

// The web face starts after the TCP face, whose classes it serves; a refused web face stops
// both, so that a server never runs with half its configuration.
void TServidorOrvalis::StartServers() {
  if (!DSServer.Started()) {
    LookForAuditTable([this](const std::string& line) { Log(line); });
    auto [certificate, key] = TcpTlsFiles(ConfigPath());
    const bool tls = !certificate.empty();
    DSServer.SetTls(std::move(certificate), std::move(key));
    DSServer.Start();
    if (tls) Log("Servidor TCP com TLS na porta " + std::to_string(DSServer.Port()));
  }
  if (Web) return;
  try {
    auto options = ReadWebOptions(ConfigPath(), web_port_);
    if (!options) return;
    options->static_dir = (std::filesystem::path(process::ExecutableDir()) / "web").string();
    auto face = NewWebFace(
        DSServer, *options, [this](const std::string& line) { Log(line); }, &Backup, &draining_);
    face->Start();
    Log(std::string("Servidor web em ") + (options->Tls() ? "https://" : "http://") +
        options->address + ":" + std::to_string(face->Port()) + "/");
    Web = std::move(face);
  } catch (...) {
    DSServer.Stop();
    throw;
  }
}

void TServidorOrvalis::StopServers() {
  if (Web) Web->Stop();
  Web.reset();
  DSServer.Stop();
}

void TServidorOrvalis::StartBackups() {
  Backup.Start();
  try {
    control_.Start(backup::ControlSocketPath());
  } catch (const std::exception& e) {
    // Scheduled backups go on; only the operator's command is lost.
    Log(std::string("Erro: ") + e.what());
  }
}

void TServidorOrvalis::StopBackups() {
  control_.Stop();
  Backup.Stop();
}

void TServidorOrvalis::Log(const std::string& message) {
  // A log that cannot be written must not take the service down with it: the line goes to
  // standard error (the journal) instead.
  try {
    if (!FLog) FLog = TModelLog::New();
    FLog->Params()->MessageLog(message)->End()->SaveLog();
  } catch (const std::exception& e) {
    // SaveLog has put the line on standard error; a log that could not even be made has not.
    if (!FLog) std::cerr << "ServerLog.log: " << e.what() << ": " << message << std::endl;
  }
}

void TServidorOrvalis::ServiceCreate() {
  try {
    FLog = TModelLog::New();
  } catch (const std::exception& e) {
    std::cerr << "ServerLog.log: " << e.what() << std::endl;
  }
  try {
    try {
      Log("Iniciando Servidor");
      StartServers();
      // Backups start with a server that could start: a second copy that fails on its port
      // must not touch the first one's backups.
      StartBackups();
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      Log(std::string("Erro: ") + e.what());
      throw EAbort();
    }
  } catch (const EAbort&) {
    // Module creation drops the silent abort: the module lives on with its server not started.
  }
}

void TServidorOrvalis::ServiceStart(bool& started) {
  try {
    Log("Iniciando Servidor");
    StartServers();
    StartBackups();
  } catch (const std::exception& e) {
    Log(std::string("Erro: ") + e.what());
    throw EAbort();
  }
  started = true;
}

void TServidorOrvalis::ServiceAfterInstall() {
  try {
    Log("Criando Serviço do Servidor");
    // The unit file stands for the service's key: the description goes in only if it exists.
    if (unit_file_.empty() || !std::filesystem::exists(unit_file_)) return;
    std::ifstream in(unit_file_);
    std::stringstream out;
    std::string line, section;
    bool written = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        if (section == "[Unit]" && !written) {
          out << "Description=" << kDescription << "\n";
          written = true;
        }
        section = line;
      }
      if (section == "[Unit]" && line.rfind("Description=", 0) == 0) continue;
      out << line << "\n";
      if (line == "[Unit]" && !written) {
        out << "Description=" << kDescription << "\n";
        written = true;
      }
    }
    in.close();
    std::ofstream rewrite(unit_file_, std::ios::trunc);
    rewrite << out.str();
    if (!rewrite) throw std::runtime_error("Unable to write " + unit_file_);
  } catch (const std::exception& e) {
    Log(std::string("Erro: ") + e.what());
    throw EAbort();
  }
}

// Load balancers see the instance not ready and move new sessions away; the sessions it holds
// end one by one as their running requests are answered, so that none is cut mid-request.
void TServidorOrvalis::DrainServers() {
  if (DrainSeconds <= 0 || CurrentStatus() != service::Status::Running) return;
  SetStatus(service::Status::StopPending);
  draining_ = true;
  Log("Encerrando: aguardando as sessões por até " + std::to_string(DrainSeconds) + " s");
  DSServer.Drain();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(DrainSeconds);
  while (std::chrono::steady_clock::now() < deadline &&
         (DSServer.SessionCount() > 0 || (Web && Web->SessionCount() > 0)))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool TServidorOrvalis::DoStop() {
  DrainServers();
  StopBackups();
  StopServers();
  return TService::DoStop();
}

bool TServidorOrvalis::DoPause() {
  StopServers();
  return TService::DoPause();
}

bool TServidorOrvalis::DoContinue() {
  draining_ = false;
  bool ok = TService::DoContinue();
  StartServers();
  return ok;
}
