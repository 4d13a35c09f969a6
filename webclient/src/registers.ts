// The screens of the home page, grouped as the desktop client's menus, each with the permission
// flag that opens it (service/WebPermissions.h decides on the server; this only shows and hides).

export interface Register {
  cls: string;
  title: string;
  flag: string;
}

export interface Subsystem {
  title: string;
  menu: string;
  registers: Register[];
}

export const SUBSYSTEMS: Subsystem[] = [
  {
    title: 'Cadastros',
    menu: 'MENU_CADASTRAR',
    registers: [
      {cls: 'TProviderCliente', title: 'Clientes', flag: 'CAD_CLIENTE'},
      {cls: 'TProviderClienteParams', title: 'Parâmetros dos clientes', flag: 'CAD_CLIENTE'},
      {cls: 'TProviderAnalise', title: 'Análises', flag: 'CAD_ANALISE'},
      {cls: 'TProviderConsideracoes', title: 'Considerações', flag: 'CAD_CONSIDERACAO'},
      {cls: 'TProviderMatriz', title: 'Matrizes', flag: 'CAD_MATRIZ'},
      {cls: 'TProviderParametros', title: 'Parâmetros', flag: 'CAD_PARAMETRO'},
      {cls: 'TProviderPortaria', title: 'Resoluções', flag: 'CAD_RESOLUCAO'},
      {cls: 'TProviderPortariaParams', title: 'Parâmetros das resoluções', flag: 'CAD_RESOLUCAO'},
      {cls: 'TProviderFuncionarios', title: 'Funcionários', flag: 'CAD_FUNCIONARIOS'},
      {cls: 'TProviderPatrimonio', title: 'Patrimônio', flag: 'CAD_PATRIMONIO'},
    ],
  },
  {
    title: 'Movimentação',
    menu: 'MENU_MOVIMENTACAO',
    registers: [
      {cls: 'TProviderSolicitacao', title: 'Solicitações', flag: 'MOV_SOLICITACAO'},
      {cls: 'TProviderProposta', title: 'Propostas', flag: 'MOV_PROPOSTA'},
      {cls: 'TProviderExpedicaoSaida', title: 'Expedição', flag: 'EXPEDICAO_SAIDA'},
    ],
  },
  {
    title: 'Financeiro',
    menu: 'MENU_FINANCEIRO',
    registers: [
      {cls: 'TProviderFaturamento', title: 'Faturamento', flag: 'FIN_FATURAMENTO'},
      {cls: 'TProviderContasReceber', title: 'Contas a receber', flag: 'FIN_CONTAS_RECEBER'},
    ],
  },
  {
    title: 'Configurações',
    menu: 'MENU_GERAIS',
    registers: [
      {cls: 'TProviderEmitente', title: 'Emitente', flag: 'CONF_EMITENTE'},
      {cls: 'TProviderConfiguracoes', title: 'Configurações gerais', flag: 'CONF_GERAIS'},
      {cls: 'TProviderUsuario', title: 'Usuários', flag: 'CONF_USUARIO'},
      {cls: 'TProviderPermissoes', title: 'Permissões', flag: 'CONF_USUARIO'},
    ],
  },
];

export type Flags = Record<string, boolean>;

// What the home page offers: a menu only when its own flag opens it, and in it only the screens
// whose flags open them.
export function openSubsystems(flags: Flags): Subsystem[] {
  return SUBSYSTEMS.filter((s) => flags[s.menu] === true)
      .map((s) => ({...s, registers: s.registers.filter((r) => flags[r.flag] === true)}))
      .filter((s) => s.registers.length > 0);
}

export function findRegister(cls: string): Register|undefined {
  for (const s of SUBSYSTEMS)
    for (const r of s.registers)
      if (r.cls.toLowerCase() === cls.toLowerCase()) return r;
  return undefined;
}
