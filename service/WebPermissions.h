// Which permission flag (a column of table `permissoes`) guards each server class on the web
// face. Every entry guards the class's writes; `reads` says its reads need the flag too (the
// registers are readable by every logged-in user, because the request and proposal screens look
// them up). docs/web.md publishes this table.
#pragma once

// One row of the table below: a server class, the permission column that guards it, and whether
// reading it needs that column too.
struct WebPermission {
  // The class name as a JSON-RPC method prefix spells it, e.g. the TProviderMatriz in
  // "TProviderMatriz.AS_ApplyUpdates".
  const char* server_class;
  // Several classes share one flag, so one grant opens them all at once: granting MOV_PROPOSTA
  // opens the proposal, its points, parameters, considerations, prints and save-as copies
  // together.
  const char* flag;
  // False on every CAD_ entry and true on every other, so a user without, for example,
  // FIN_CONTAS_RECEBER can neither change nor list receivables on the web face.
  bool reads;
};

// Being inline constexpr, the array is one object for every file that includes the header, and its
// size is known at compile time. Adding a class to the web face's guard means adding a row here,
// with the flag spelled exactly as the permissoes column.
inline constexpr WebPermission kWebPermissions[] = {
    {"TProviderCliente", "CAD_CLIENTE", false},
    {"TProviderClienteParams", "CAD_CLIENTE", false},
    {"TProviderMatriz", "CAD_MATRIZ", false},
    {"TProviderParametros", "CAD_PARAMETRO", false},
    {"TProviderAnalise", "CAD_ANALISE", false},
    {"TProviderConsideracoes", "CAD_CONSIDERACAO", false},
    {"TProviderPortaria", "CAD_RESOLUCAO", false},
    {"TProviderPortariaParams", "CAD_RESOLUCAO", false},
    {"TProviderSalvarComoPortaria", "CAD_RESOLUCAO", false},
    {"TProviderSalvarComoPortariaParametros", "CAD_RESOLUCAO", false},
    {"TProviderFuncionarios", "CAD_FUNCIONARIOS", false},
    {"TProviderPatrimonio", "CAD_PATRIMONIO", false},
    {"TProviderSolicitacao", "MOV_SOLICITACAO", true},
    {"TProviderSolicitacaoPontoColeta", "MOV_SOLICITACAO", true},
    {"TProviderSolicitacaoParamentros", "MOV_SOLICITACAO", true},
    {"TProviderSolicitacaoAnalise", "MOV_SOLICITACAO", true},
    {"TProviderImprimeSolicitacao", "MOV_SOLICITACAO", true},
    {"TProviderImprimeSolicitacaoAnalise", "MOV_SOLICITACAO", true},
    {"TProviderImprimeSolicitacaoPontoColeta", "MOV_SOLICITACAO", true},
    {"TProviderImprimeSolicitacaoParametro", "MOV_SOLICITACAO", true},
    {"TProviderSalvarComoSolicitacao", "MOV_SOLICITACAO", true},
    {"TProviderSalvarComoSolicitacaoAnalise", "MOV_SOLICITACAO", true},
    {"TProviderSalvarComoSolicitacaoPontoColeta", "MOV_SOLICITACAO", true},
    {"TProviderSalvarComoSolicitacaoParametros", "MOV_SOLICITACAO", true},
    {"TProviderProposta", "MOV_PROPOSTA", true},
    {"TProviderPropostaPontoColeta", "MOV_PROPOSTA", true},
    {"TProviderPropostaParametros", "MOV_PROPOSTA", true},
    {"TProviderPropostaConsideracao", "MOV_PROPOSTA", true},
    {"TProviderImprimeProposta", "MOV_PROPOSTA", true},
    {"TProviderImprimePropostaParametro", "MOV_PROPOSTA", true},
    {"TProviderImprimePropostaConsideracao", "MOV_PROPOSTA", true},
    {"TProviderImprimePropostaPontoColeta", "MOV_PROPOSTA", true},
    {"TProviderSalvarComoProposta", "MOV_PROPOSTA", true},
    {"TProviderSalvarComoPropostaConsideracao", "MOV_PROPOSTA", true},
    {"TProviderSalvarComoPropostaPontoColeta", "MOV_PROPOSTA", true},
    {"TProviderSalvarComoPropostaParametros", "MOV_PROPOSTA", true},
    {"TProviderExpedicaoSaida", "EXPEDICAO_SAIDA", true},
    {"TProviderExpedicaoSaidaPatrimonio", "EXPEDICAO_SAIDA", true},
    {"TProviderExpedicaoSaidaSolicitacao", "EXPEDICAO_SAIDA", true},
    {"TProviderFaturamento", "FIN_FATURAMENTO", true},
    {"TProviderFaturamentoSolicitacao", "FIN_FATURAMENTO", true},
    {"TProviderFaturamentoPontoColeta", "FIN_FATURAMENTO", true},
    {"TProviderContasReceber", "FIN_CONTAS_RECEBER", true},
    {"TProviderUsuario", "CONF_USUARIO", true},
    {"TProviderPermissoes", "CONF_USUARIO", true},
    {"TProviderConfiguracoes", "CONF_GERAIS", true},
    {"TProviderEmitente", "CONF_EMITENTE", true},
};
