// Orvalis.Utils.Configuracoes.Interfaces: the server's settings, section "CONFIGURACAO" of
// "ServerConfig.ini" beside the executable.
#pragma once

#include <memory>
#include <string>

class iModelConfiguracoesParams;

// The configuration object. Each connection manager has its own; not shared between threads.
class iModelConfiguracoes {
 public:
  virtual ~iModelConfiguracoes() = default;
  // The values object, owned by this configuration.
  virtual std::shared_ptr<iModelConfiguracoesParams> Params() = 0;
  // Replaces all six values with the file's (empty for a missing file, section or key); never
  // fails. Returns this configuration.
  virtual std::shared_ptr<iModelConfiguracoes> Carregar() = 0;
  // Writes the six values, each key reaching the file at once. When the file system refuses,
  // logs "Erro ao salvar configurações: <message>" and throws EAbort; keys written before stay.
  virtual std::shared_ptr<iModelConfiguracoes> Salvar() = 0;
};

// The six values, all text, empty at creation. Setters store and return this object.
class iModelConfiguracoesParams {
 public:
  virtual ~iModelConfiguracoesParams() = default;
  virtual std::string DataBase() const = 0;
  virtual std::shared_ptr<iModelConfiguracoesParams> DataBase(const std::string& value) = 0;
  virtual std::string UserName() const = 0;
  virtual std::shared_ptr<iModelConfiguracoesParams> UserName(const std::string& value) = 0;
  virtual std::string Password() const = 0;
  virtual std::shared_ptr<iModelConfiguracoesParams> Password(const std::string& value) = 0;
  virtual std::string Protocol() const = 0;
  virtual std::shared_ptr<iModelConfiguracoesParams> Protocol(const std::string& value) = 0;
  virtual std::string HostName() const = 0;
  virtual std::shared_ptr<iModelConfiguracoesParams> HostName(const std::string& value) = 0;
  virtual std::string Port() const = 0;
  virtual std::shared_ptr<iModelConfiguracoesParams> Port(const std::string& value) = 0;
  // The configuration that owns these values; empty once it has been released.
  virtual std::shared_ptr<iModelConfiguracoes> End() = 0;
};
