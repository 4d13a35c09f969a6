// Orvalis.Utils.Configuracoes: "ServerConfig.ini" beside the executable, section "CONFIGURACAO".
#pragma once

#include <memory>
#include <string>

#include "platform/ini/IniFile.h"
#include "utils/configuracoes/Configuracoes.Interfaces.h"

class TModelConfiguracoes : public iModelConfiguracoes,
                            public std::enable_shared_from_this<TModelConfiguracoes> {
 public:
  // A configuration with empty values for the file beside the executable; reads nothing yet.
  static std::shared_ptr<iModelConfiguracoes> New();

  std::shared_ptr<iModelConfiguracoesParams> Params() override;
  std::shared_ptr<iModelConfiguracoes> Carregar() override;
  std::shared_ptr<iModelConfiguracoes> Salvar() override;

 private:
  TModelConfiguracoes() = default;

  std::unique_ptr<ini::IniFile> FConfig;
  std::shared_ptr<iModelConfiguracoesParams> FParams;
};
