/*
 * Keeps database connection settings in an INI file beside the executable, all under one section.
 * New builds the instance, opens the file and creates a params object that is handed this
 * instance. Carregar copies each key into the params and Salvar writes them back; both return the
 * same instance so calls can be chained.
 */
#include "utils/configuracoes/Configuracoes.h"

#include <exception>

#include "model/Abort.h"
#include "model/log/Log.h"
#include "platform/process/ExecutableDir.h"
#include "utils/configuracoes/Configuracoes.Params.h"

namespace {
constexpr const char* kSection = "CONFIGURACAO";
}  // namespace

std::shared_ptr<iModelConfiguracoes> TModelConfiguracoes::New() {
  // Must be owned by a shared_ptr so that shared_from_this in Carregar and Salvar works; the
  // private constructor makes New the only way in.
  std::shared_ptr<TModelConfiguracoes> self(new TModelConfiguracoes());
  self->FConfig = std::make_unique<ini::IniFile>(process::ExecutableDir() + "ServerConfig.ini");
  self->FParams = TModelConfiguracoesParams::New(self);
  return self;
}

std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoes::Params() { return FParams; }

std::shared_ptr<iModelConfiguracoes> TModelConfiguracoes::Carregar() {
  // A missing key becomes an empty string, and Port is kept as text.
  FParams->DataBase(FConfig->ReadString(kSection, "DataBase", ""));
  FParams->UserName(FConfig->ReadString(kSection, "UserName", ""));
  FParams->Password(FConfig->ReadString(kSection, "Password", ""));
  FParams->Protocol(FConfig->ReadString(kSection, "Protocol", ""));
  FParams->HostName(FConfig->ReadString(kSection, "HostName", ""));
  FParams->Port(FConfig->ReadString(kSection, "Port", ""));
  return shared_from_this();
}

std::shared_ptr<iModelConfiguracoes> TModelConfiguracoes::Salvar() {
  try {
    FConfig->WriteString(kSection, "DataBase", FParams->DataBase());
    FConfig->WriteString(kSection, "UserName", FParams->UserName());
    FConfig->WriteString(kSection, "Password", FParams->Password());
    FConfig->WriteString(kSection, "Protocol", FParams->Protocol());
    FConfig->WriteString(kSection, "HostName", FParams->HostName());
    FConfig->WriteString(kSection, "Port", FParams->Port());
  } catch (const std::exception& e) {
    // A write failure is logged with the exception's message and then rethrown as EAbort, so
    // callers never see the original exception type.
    TModelLog::New()
        ->Params()
        ->MessageLog(std::string("Erro ao salvar configurações: ") + e.what())
        ->End()
        ->SaveLog();
    throw EAbort();
  }
  return shared_from_this();
}
