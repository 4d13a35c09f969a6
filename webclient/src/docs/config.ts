// Requests and proposals share one shape: a master, its sampling points, each point's parameters
// and a list of texts from a register (analyses, considerations). What differs is named here.
import type {Rec} from '../pending';

export interface SearchParam {
  Name: string;
  Value: unknown;
}

export interface LookupSource {
  cls: string;
  // The register's own search for the typed text; without it the register is read once and the
  // text matched against `match` here.
  search?: (text: string) => SearchParam[];
  code: string;
  show: string[];
  match: string[];
}

const like = (t: string) => `%${t.trim()}%`;

export const LOOKUPS = {
  client: {
    cls: 'TProviderCliente',
    search: (t: string) =>
        [{Name: 'CONSULTA', Value: like(t)}, {Name: 'CNPJ', Value: like(t)},
         {Name: 'NUMERO', Value: like(t)}],
    code: 'CODIGO',
    show: ['RAZAO_SOCIAL', 'CNPJ', 'CIDADE'],
    match: [],
  },
  matrix: {cls: 'TProviderMatriz', code: 'CODIGO', show: ['DESCRICAO'], match: ['DESCRICAO']},
  regulation: {cls: 'TProviderPortaria', code: 'CODIGO', show: ['DESCRICAO'], match: ['DESCRICAO']},
  parameter: {
    cls: 'TProviderParametros',
    code: 'CODIGO',
    show: ['PARAMETRO', 'UNIDADE', 'CUSTO'],
    match: ['PARAMETRO', 'COD_INTERNO', 'METODOLOGIA'],
  },
  analysis: {
    cls: 'TProviderAnalise',
    code: 'COD_INTERNO',
    show: ['COD_INTERNO', 'ANALISE_CRITICA'],
    match: ['COD_INTERNO', 'ANALISE_CRITICA'],
  },
  consideration: {
    cls: 'TProviderConsideracoes',
    code: 'COD_INTERNO',
    show: ['COD_INTERNO', 'CONSIDERACAO'],
    match: ['COD_INTERNO', 'CONSIDERACAO'],
  },
} satisfies Record<string, LookupSource>;

// The classes of one part: read by the document's code, written, and written by "Salvar como".
export interface SetParts {
  read: string;
  write: string;
  copy: string;
}

export interface DocConfig {
  kind: string;
  title: string;
  plural: string;
  searchRoute: string;
  editRoute: string;
  printRoute: string;
  searchCls: string;
  // The parameter by which every read set takes the document's code.
  readParam: string;
  master: SetParts&{
    number: string;
    // Numbers run "<prefix>0001/<year>"; the prefix is used when the year has none yet.
    numberPrefix: string;
    date: string;
    client: string;
    total: string;
    count: string;
    // Shown and edited in the form's own places, not among the plain fields.
    special: string[];
    defaults: Rec;
    // What a copy starts with besides its new date and number.
    copyReset: Rec;
  };
  points: SetParts&{
    master: string;
    // The sum of the point's parameters' costs.
    value: string;
    // The point's value times its campaigns, when the document has one.
    total?: string;
    fields: string[];
    defaults: Rec;
    // Columns the read class leaves out but the writing class locates rows by: read for the
    // document's points (`:CODIGO` is its code) through the free query.
    complete?: string;
  };
  params: SetParts&{
    master: string;
    point: string
  };
  extras: SetParts&{
    master: string;
    title: string;
    add: string;
    code: string;
    text: string;
    lookup: LookupSource;
  };
  // Closing and reopening, recorded in the master's own fields.
  status?: {
    field: string; open: string; closed: string; closedAt: string; closedBy: string;
    reopenedAt: string;
    reopenedBy: string;
  };
  searchColumns: {name: string; label: string; kind?: 'date' | 'money' | 'status'}[];
}

export const REQUEST: DocConfig = {
  kind: 'solicitacao',
  title: 'Solicitação',
  plural: 'Solicitações',
  searchRoute: '#/solicitacoes',
  editRoute: '#/solicitacao/',
  printRoute: '#/imprimir/solicitacao/',
  searchCls: 'TProviderSolicitacao',
  readParam: 'COD_SOLICITACAO',
  master: {
    read: 'TProviderImprimeSolicitacao',
    write: 'TProviderSolicitacao',
    copy: 'TProviderSalvarComoSolicitacao',
    number: 'NUMERO_SOLICIT',
    numberPrefix: '',
    date: 'DATA',
    client: 'SOLICIT_CLIENTE',
    total: 'VALOR_TOTAL',
    count: 'QTD_AMOSTRA',
    special: [
      'CODIGO', 'NUMERO_SOLICIT', 'DATA', 'SOLICIT_CLIENTE', 'VALOR_TOTAL', 'QTD_AMOSTRA', 'STATUS',
      'DATA_FECHAMENTO', 'DATA_REABERTURA', 'USUARIO_FECHAMENTO', 'USUARIO_REABERTURA',
      'COD_PROPOSTA_COMERCIAL', 'FINANCEIRO', 'ADD_PONTO_COLETA', 'ADD_PARAMETROS', 'PROPOSTA'
    ],
    defaults: {
      STATUS: 'AB',
      FINANCEIRO: 'NÃO',
      ADD_PONTO_COLETA: 'S',
      ADD_PARAMETROS: 'S',
      PROPOSTA: 'N'
    },
    copyReset: {
      STATUS: 'AB',
      FINANCEIRO: 'NÃO',
      DATA_FECHAMENTO: null,
      DATA_REABERTURA: null,
      USUARIO_FECHAMENTO: null,
      USUARIO_REABERTURA: null,
    },
  },
  points: {
    read: 'TProviderImprimeSolicitacaoPontoColeta',
    write: 'TProviderSolicitacaoPontoColeta',
    copy: 'TProviderSalvarComoSolicitacaoPontoColeta',
    master: 'COD_SOLICITACAO_ENSAIO',
    value: 'VALOR_AMOSTRA',
    fields: ['LOCAL_COLETA', 'COD_IDENTIFICADOR', 'ID_FRASCO', 'ID_AMOSTRA'],
    defaults: {ADD_PARAMETRO: 'S'},
    complete: 'select CODIGO, ID_AMOSTRA, VALOR_AMOSTRA from solicitacao_ponto_coleta ' +
        'where cod_solicitacao_ensaio = :CODIGO',
  },
  params: {
    read: 'TProviderImprimeSolicitacaoParametro',
    write: 'TProviderSolicitacaoParamentros',
    copy: 'TProviderSalvarComoSolicitacaoParametros',
    master: 'COD_SOLICITACAO_ENSAIO',
    point: 'COD_SOLICITACAO_PONTO_COLETA',
  },
  extras: {
    read: 'TProviderImprimeSolicitacaoAnalise',
    write: 'TProviderSolicitacaoAnalise',
    copy: 'TProviderSalvarComoSolicitacaoAnalise',
    master: 'COD_SOLICITACAO',
    title: 'Análises críticas',
    add: 'Adicionar análise',
    code: 'COD_ANALISE',
    text: 'ANALISE_CRITICA',
    lookup: LOOKUPS.analysis,
  },
  status: {
    field: 'STATUS',
    open: 'AB',
    closed: 'FE',
    closedAt: 'DATA_FECHAMENTO',
    closedBy: 'USUARIO_FECHAMENTO',
    reopenedAt: 'DATA_REABERTURA',
    reopenedBy: 'USUARIO_REABERTURA',
  },
  searchColumns: [
    {name: 'NUMERO_SOLICIT', label: 'Número'},
    {name: 'DATA', label: 'Data', kind: 'date'},
    {name: 'RAZAO_SOCIAL', label: 'Cliente'},
    {name: 'CNPJ', label: 'CNPJ'},
    {name: 'STATUS', label: 'Situação', kind: 'status'},
    {name: 'VALOR_TOTAL', label: 'Valor total', kind: 'money'},
  ],
};

export const PROPOSAL: DocConfig = {
  kind: 'proposta',
  title: 'Proposta',
  plural: 'Propostas',
  searchRoute: '#/propostas',
  editRoute: '#/proposta/',
  printRoute: '#/imprimir/proposta/',
  searchCls: 'TProviderProposta',
  readParam: 'COD_PROPOSTA_COMERCIAL',
  master: {
    read: 'TProviderImprimeProposta',
    write: 'TProviderProposta',
    copy: 'TProviderSalvarComoProposta',
    number: 'N_PROPOSTA',
    numberPrefix: 'PC-',
    date: 'DATA',
    client: 'COD_CLIENTE',
    total: 'VLOR_PROPOSTA',
    count: 'QTD_PONTO',
    special: ['CODIGO', 'N_PROPOSTA', 'DATA', 'COD_CLIENTE', 'VLOR_PROPOSTA', 'QTD_PONTO'],
    defaults: {},
    copyReset: {},
  },
  points: {
    read: 'TProviderImprimePropostaPontoColeta',
    write: 'TProviderPropostaPontoColeta',
    copy: 'TProviderSalvarComoPropostaPontoColeta',
    master: 'COD_PROPOSTA_COMERCIAL',
    value: 'VLR_UNITARIO',
    total: 'VLR_TOTAL',
    fields: ['LOCAL_COLETA', 'COD_IDENTIFICADOR', 'ID_FRASCO'],
    defaults: {ADD_PARAMETRO: 'S'},
  },
  params: {
    read: 'TProviderImprimePropostaParametro',
    write: 'TProviderPropostaParametros',
    copy: 'TProviderSalvarComoPropostaParametros',
    master: 'COD_PROPOSTA_COMERCIAL',
    point: 'COD_PROPOSTA_PONTO_COLETA',
  },
  extras: {
    read: 'TProviderImprimePropostaConsideracao',
    write: 'TProviderPropostaConsideracao',
    copy: 'TProviderSalvarComoPropostaConsideracao',
    master: 'COD_PROPOSTA',
    title: 'Considerações',
    add: 'Adicionar consideração',
    code: 'COD_CONSIDERACAO',
    text: 'CONSIDERACAO',
    lookup: LOOKUPS.consideration,
  },
  searchColumns: [
    {name: 'N_PROPOSTA', label: 'Número'},
    {name: 'DATA', label: 'Data', kind: 'date'},
    {name: 'RAZAO_SOCIAL', label: 'Cliente'},
    {name: 'CNPJ', label: 'CNPJ'},
    {name: 'VLOR_PROPOSTA', label: 'Valor', kind: 'money'},
  ],
};

export const STATUS_TEXT: Record<string, string> = {
  AB: 'Aberta',
  FE: 'Fechada',
};
