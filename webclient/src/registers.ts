// The screens of the home page, grouped as the desktop client's menus. Which flag opens each one
// comes from the server's own table in the login reply, so the two never disagree.

export interface Register {
  cls: string;
  title: string;
  // A screen of its own instead of the generic register (which its screen links to).
  href?: string;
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
      {cls: 'TProviderCliente', title: 'Clientes'},
      {cls: 'TProviderClienteParams', title: 'Parâmetros dos clientes'},
      {cls: 'TProviderAnalise', title: 'Análises'},
      {cls: 'TProviderConsideracoes', title: 'Considerações'},
      {cls: 'TProviderMatriz', title: 'Matrizes'},
      {cls: 'TProviderParametros', title: 'Parâmetros'},
      {cls: 'TProviderPortaria', title: 'Resoluções'},
      {cls: 'TProviderPortariaParams', title: 'Parâmetros das resoluções'},
      {cls: 'TProviderFuncionarios', title: 'Funcionários'},
      {cls: 'TProviderPatrimonio', title: 'Patrimônio'},
    ],
  },
  {
    title: 'Movimentação',
    menu: 'MENU_MOVIMENTACAO',
    registers: [
      {cls: 'TProviderSolicitacao', title: 'Solicitações', href: '#/solicitacoes'},
      {cls: 'TProviderProposta', title: 'Propostas', href: '#/propostas'},
      {cls: 'TProviderExpedicaoSaida', title: 'Expedição', href: '#/expedicao'},
    ],
  },
  {
    title: 'Financeiro',
    menu: 'MENU_FINANCEIRO',
    registers: [
      {cls: 'TProviderFaturamento', title: 'Faturamento', href: '#/faturamento'},
      {cls: 'TProviderContasReceber', title: 'Contas a receber', href: '#/contas-receber'},
    ],
  },
  {
    title: 'Configurações',
    menu: 'MENU_GERAIS',
    registers: [
      {cls: 'TProviderEmitente', title: 'Emitente'},
      {cls: 'TProviderConfiguracoes', title: 'Configurações gerais'},
      {cls: 'TProviderUsuario', title: 'Usuários'},
      {cls: 'TProviderPermissoes', title: 'Permissões'},
    ],
  },
];

export type Flags = Record<string, boolean>;
export type Guards = Record<string, {flag: string; reads: boolean}>;

// What the home page offers: a menu only when its own flag opens it, and in it only the screens
// whose guarding flag opens them (a screen the server guards with no flag is open).
export function openSubsystems(flags: Flags, guards: Guards): Subsystem[] {
  const open = (cls: string) => {
    const g = guards[cls];
    return g === undefined || flags[g.flag] === true;
  };
  return SUBSYSTEMS.filter((s) => flags[s.menu] === true)
      .map((s) => ({...s, registers: s.registers.filter((r) => open(r.cls))}))
      .filter((s) => s.registers.length > 0);
}

export function findRegister(cls: string): Register|undefined {
  for (const s of SUBSYSTEMS)
    for (const r of s.registers)
      if (r.cls.toLowerCase() === cls.toLowerCase()) return r;
  return undefined;
}
