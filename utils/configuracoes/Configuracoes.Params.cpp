/*
 * Holds the six text values of a configuration as one chainable object. Each setter stores its
 * argument and returns a shared pointer to this same object from shared_from_this, so calls chain,
 * as in DataBase(a)->Port(b). End() ends such a chain by handing back the owning configuration, so
 * the caller can go on with it, for example to Salvar(). Getters return copies, so later setters
 * do not change strings a caller already holds.
 */
#include "utils/configuracoes/Configuracoes.Params.h"

std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoesParams::New(
    const std::shared_ptr<iModelConfiguracoes>& Parent) {
  // The constructor is private, so New is the only way to build one. It gives the object a
  // shared_ptr owner from the start, which shared_from_this in every setter needs.
  return std::shared_ptr<TModelConfiguracoesParams>(new TModelConfiguracoesParams(Parent));
}

std::string TModelConfiguracoesParams::DataBase() const { return FDataBase; }
std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoesParams::DataBase(
    const std::string& value) {
  FDataBase = value;
  // The result shares ownership with the caller's pointer, so chained calls all act on this
  // object.
  return shared_from_this();
}

std::string TModelConfiguracoesParams::UserName() const { return FUserName; }
std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoesParams::UserName(
    const std::string& value) {
  FUserName = value;
  return shared_from_this();
}

std::string TModelConfiguracoesParams::Password() const { return FPassword; }
std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoesParams::Password(
    const std::string& value) {
  FPassword = value;
  return shared_from_this();
}

std::string TModelConfiguracoesParams::Protocol() const { return FProtocol; }
std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoesParams::Protocol(
    const std::string& value) {
  FProtocol = value;
  return shared_from_this();
}

std::string TModelConfiguracoesParams::HostName() const { return FHostName; }
std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoesParams::HostName(
    const std::string& value) {
  FHostName = value;
  return shared_from_this();
}

std::string TModelConfiguracoesParams::Port() const { return FPort; }
std::shared_ptr<iModelConfiguracoesParams> TModelConfiguracoesParams::Port(
    const std::string& value) {
  FPort = value;
  return shared_from_this();
}

// The pointer is empty once the configuration is released, so check it before calling through it.
std::shared_ptr<iModelConfiguracoes> TModelConfiguracoesParams::End() { return FParent.lock(); }
