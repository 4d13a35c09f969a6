// iProviderFactory: the module class of each published server class.
#pragma once

#include <memory>

#include "platform/datasnap/ServerModule.h"

// Getter and the server class (module class) it returns, in the interface's declared order.
#define ORVALIS_PROVIDER_GETTERS(X)                                                        \
  X(ProviderAnalise, "TProviderAnalise")                                                   \
  X(ProviderCliente, "TProviderCliente")                                                   \
  X(ProviderClienteParams, "TProviderClienteParams")                                       \
  X(ProviderConfiguracoes, "TProviderConfiguracoes")                                       \
  X(ProviderConsideracoes, "TProviderConsideracoes")                                       \
  X(ProviderEmitente, "TProviderEmitente")                                                 \
  X(ProviderExpedicaoSaida, "TProviderExpedicaoSaida")                                     \
  X(ProviderExpedicaoSaidaPatrimonio, "TProviderExpedicaoSaidaPatrimonio")                 \
  X(ProviderExpedicaoSaidaSolicitacao, "TProviderExpedicaoSaidaSolicitacao")               \
  X(ProviderLogin, "TProviderLogin")                                                       \
  X(ProviderMatriz, "TProviderMatriz")                                                     \
  X(ProviderParametros, "TProviderParametros")                                             \
  X(ProviderPatrimonio, "TProviderPatrimonio")                                             \
  X(ProviderPermissoes, "TProviderPermissoes")                                             \
  X(ProviderPortaria, "TProviderPortaria")                                                 \
  X(ProviderPortariaParams, "TProviderPortariaParams")                                     \
  X(ProviderPesquisaGlobal, "TProviderPesquisaGlobal")                                     \
  X(ProviderFuncionario, "TProviderFuncionarios")                                          \
  X(ProviderFaturamento, "TProviderFaturamento")                                           \
  X(ProviderFaturamentoSolicitacao, "TProviderFaturamentoSolicitacao")                     \
  X(ProviderFaturamentoPontoColeta, "TProviderFaturamentoPontoColeta")                     \
  X(ProviderContasReceber, "TProviderContasReceber")                                       \
  X(ProviderUsuarios, "TProviderUsuario")                                                  \
  X(ProviderSolicitacao, "TProviderSolicitacao")                                           \
  X(ProviderSolicitacaoPontoColeta, "TProviderSolicitacaoPontoColeta")                     \
  X(ProviderSolicitacaoParametros, "TProviderSolicitacaoParamentros")                      \
  X(ProviderSolicitacaoAnalise, "TProviderSolicitacaoAnalise")                             \
  X(ProviderProposta, "TProviderProposta")                                                 \
  X(ProviderPropostaPontoColeta, "TProviderPropostaPontoColeta")                           \
  X(ProviderPropostaParametros, "TProviderPropostaParametros")                             \
  X(ProviderPropostaConsideracao, "TProviderPropostaConsideracao")                         \
  X(ProviderImprimirProposta, "TProviderImprimeProposta")                                  \
  X(ProviderImprimirPropostaParametro, "TProviderImprimePropostaParametro")                \
  X(ProviderImprimirPropostaConsideracao, "TProviderImprimePropostaConsideracao")          \
  X(ProviderImprimirPropostaPontoColeta, "TProviderImprimePropostaPontoColeta")            \
  X(ProviderImprimirSolicitacao, "TProviderImprimeSolicitacao")                            \
  X(ProviderImprimirSolicitacaoAnalise, "TProviderImprimeSolicitacaoAnalise")              \
  X(ProviderImprimirSolicitacaoPontoColeta, "TProviderImprimeSolicitacaoPontoColeta")      \
  X(ProviderImprimirSolicitacaoParametro, "TProviderImprimeSolicitacaoParametro")          \
  X(ProviderSalvarComoSolicitacao, "TProviderSalvarComoSolicitacao")                       \
  X(ProviderSalvarComoSolicitacaoAnalise, "TProviderSalvarComoSolicitacaoAnalise")         \
  X(ProviderSalvarComoSolicitacaoPontoColeta, "TProviderSalvarComoSolicitacaoPontoColeta") \
  X(ProviderSalvarComoSolicitacaoParametros, "TProviderSalvarComoSolicitacaoParametros")   \
  X(ProviderSalvarComoProposta, "TProviderSalvarComoProposta")                             \
  X(ProviderSalvarComoPropostaConsideracao, "TProviderSalvarComoPropostaConsideracao")     \
  X(ProviderSalvarComoPropostaPontoColeta, "TProviderSalvarComoPropostaPontoColeta")       \
  X(ProviderSalvarComoPropostaParametro, "TProviderSalvarComoPropostaParametros")          \
  X(ProviderSalvarComoPortaria, "TProviderSalvarComoPortaria")                             \
  X(ProviderSalvarComoPortariaParametro, "TProviderSalvarComoPortariaParametros")

// Each getter returns its module class; the same class on every call. A module class whose
// stored form is not built into the server comes back empty. Getters may run on any thread.
class iProviderFactory {
 public:
  virtual ~iProviderFactory() = default;
#define ORVALIS_DECLARE_GETTER(getter, server_class) \
  virtual datasnap::TPersistentClass getter() = 0;
  ORVALIS_PROVIDER_GETTERS(ORVALIS_DECLARE_GETTER)
#undef ORVALIS_DECLARE_GETTER
};
