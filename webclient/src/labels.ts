// Field labels for people: the stored field name made readable, with better words where the name
// says too little or lacks its accents.

const WHOLE: Record<string, string> = {
  CODIGO: 'Código',
  CNPJ_CPF: 'CNPJ/CPF',
  COD_INTERNO: 'Código interno',
  ID_USUARIO: 'Usuário',
  IDUSUARIO: 'Usuário',
  UF: 'UF',
  CEP: 'CEP',
  LOGO: 'Logotipo',
  SENHA: 'Senha',
  FUNCINARIO: 'Funcionário',
  VMP: 'Valor máximo permitido',
  LQ: 'Limite de quantificação',
  DATAINICIAL: 'Data inicial',
  DATAFINAL: 'Data final',
};

const WORDS: Record<string, string> = {
  codigo: 'código',
  descricao: 'descrição',
  endereco: 'endereço',
  numero: 'número',
  observacao: 'observação',
  observacoes: 'observações',
  razao: 'razão',
  funcao: 'função',
  situacao: 'situação',
  municipio: 'município',
  responsavel: 'responsável',
  analise: 'análise',
  analises: 'análises',
  parametro: 'parâmetro',
  parametros: 'parâmetros',
  consideracao: 'consideração',
  inscricao: 'inscrição',
  emissao: 'emissão',
  metodo: 'método',
  tecnico: 'técnico',
  patrimonio: 'patrimônio',
  funcionario: 'funcionário',
  usuario: 'usuário',
  cod: 'cód.',
  id: 'ID',
  cnpj: 'CNPJ',
  cpf: 'CPF',
  cep: 'CEP',
  uf: 'UF',
  ie: 'IE',
  email: 'e-mail',
  resolucao: 'resolução',
  solicitacao: 'solicitação',
  expedicao: 'expedição',
  saida: 'saída',
  periodo: 'período',
  vencimento: 'vencimento',
  unitario: 'unitário',
  preco: 'preço',
  minimo: 'mínimo',
  maximo: 'máximo',
  referencia: 'referência',
  orgao: 'órgão',
  especie: 'espécie',
};

export function fieldLabel(name: string): string {
  const key = name.toUpperCase().trim();
  if (WHOLE[key]) return WHOLE[key];
  const words =
      key.split(/[_\s]+/).filter(Boolean).map((w) => WORDS[w.toLowerCase()] ?? w.toLowerCase());
  const text = words.join(' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}
