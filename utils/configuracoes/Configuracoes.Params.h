// Orvalis.Utils.Configuracoes.Params: the six values of the configuration.
#pragma once

#include <memory>
#include <string>

#include "utils/configuracoes/Configuracoes.Interfaces.h"

// Values object whose setters need shared_from_this, so every instance must be owned by a
// shared_ptr, which New guarantees.
class TModelConfiguracoesParams : public iModelConfiguracoesParams,
                                  public std::enable_shared_from_this<TModelConfiguracoesParams> {
 public:
  // Values owned by `Parent`, which they do not keep alive; all empty.
  static std::shared_ptr<iModelConfiguracoesParams> New(
      const std::shared_ptr<iModelConfiguracoes>& Parent);

  std::string DataBase() const override;
  std::shared_ptr<iModelConfiguracoesParams> DataBase(const std::string& value) override;
  std::string UserName() const override;
  std::shared_ptr<iModelConfiguracoesParams> UserName(const std::string& value) override;
  std::string Password() const override;
  std::shared_ptr<iModelConfiguracoesParams> Password(const std::string& value) override;
  std::string Protocol() const override;
  std::shared_ptr<iModelConfiguracoesParams> Protocol(const std::string& value) override;
  std::string HostName() const override;
  std::shared_ptr<iModelConfiguracoesParams> HostName(const std::string& value) override;
  std::string Port() const override;
  std::shared_ptr<iModelConfiguracoesParams> Port(const std::string& value) override;
  std::shared_ptr<iModelConfiguracoes> End() override;

 private:
  // Only New calls this, which keeps instances from living on the stack or under a plain new,
  // where the setters' shared_from_this would have no owner.
  explicit TModelConfiguracoesParams(const std::shared_ptr<iModelConfiguracoes>& Parent)
      : FParent(Parent) {}

  // A weak pointer because the configuration owns these values; a strong pointer here would form a
  // cycle, and neither object would be freed.
  std::weak_ptr<iModelConfiguracoes> FParent;
  // Each of the six fields is stored exactly as given, with no parsing or checks, so Port stays
  // text and an empty string is a valid value.
  std::string FDataBase;
  std::string FUserName;
  std::string FPassword;
  std::string FProtocol;
  std::string FHostName;
  std::string FPort;
};
