/*
  Demo data for the quick start: a small laboratory with a few clients,
  proposals, requests, dispatches and billing, dated around late 2026.

  Run after schema.sql on an empty database, with `isql-fb -ch UTF8` (this
  file is UTF-8; the texts land in WIN1252 columns).

  Rows that other rows point to get explicit keys, so that the references
  below can be read off directly; each such table's identity is then moved
  past the last key (on Firebird 3 the next key after RESTART WITH n is
  n + 1). Leaf rows (parameters of points, analyses of requests, items of
  dispatches, instalments) take generated keys.

  Users: admin / admin, mcarvalho / lab2026, rpereira / campo2026.
*/

SET NAMES UTF8;

/* ---------- Users and permissions ---------- */

INSERT INTO cad_usuario (CODIGO, USUARIO, SENHA, "NOME COMPLETO", FUNCAO) VALUES
  (1, 'admin', 'admin', 'Administrador do Sistema', 'Administrador');
INSERT INTO cad_usuario (CODIGO, USUARIO, SENHA, "NOME COMPLETO", FUNCAO) VALUES
  (2, 'mcarvalho', 'lab2026', 'Mariana Carvalho Souza', 'Analista química');
INSERT INTO cad_usuario (CODIGO, USUARIO, SENHA, "NOME COMPLETO", FUNCAO) VALUES
  (3, 'rpereira', 'campo2026', 'Rafael Pereira Lima', 'Técnico de coleta');

INSERT INTO permissoes (CODIGO, ID_USUARIO,
  CAD_CLIENTE, CAD_MATRIZ, CAD_PARAMETRO, CAD_RESOLUCAO, CAD_ANALISE, CAD_CONSIDERACAO,
  MOV_PROPOSTA, MOV_SOLICITACAO, FIN_FATURAMENTO, FIN_CONTAS_RECEBER,
  CONF_GERAIS, CONF_EMITENTE, CONF_USUARIO,
  MENU_CADASTRAR, MENU_MOVIMENTACAO, MENU_FINANCEIRO, MENU_GERAIS,
  CAD_FUNCIONARIOS, CAD_PATRIMONIO, EXPEDICAO_SAIDA, ENTRADA_RESULTADOS) VALUES
  (1, 1,
  'SIM', 'SIM', 'SIM', 'SIM', 'SIM', 'SIM',
  'SIM', 'SIM', 'SIM', 'SIM',
  'SIM', 'SIM', 'SIM',
  'SIM', 'SIM', 'SIM', 'SIM',
  'SIM', 'SIM', 'SIM', 'SIM');
INSERT INTO permissoes (CODIGO, ID_USUARIO,
  CAD_CLIENTE, CAD_MATRIZ, CAD_PARAMETRO, CAD_RESOLUCAO, CAD_ANALISE, CAD_CONSIDERACAO,
  MOV_PROPOSTA, MOV_SOLICITACAO, FIN_FATURAMENTO, FIN_CONTAS_RECEBER,
  CONF_GERAIS, CONF_EMITENTE, CONF_USUARIO,
  MENU_CADASTRAR, MENU_MOVIMENTACAO, MENU_FINANCEIRO, MENU_GERAIS,
  CAD_FUNCIONARIOS, CAD_PATRIMONIO, EXPEDICAO_SAIDA, ENTRADA_RESULTADOS) VALUES
  (2, 2,
  'SIM', 'SIM', 'SIM', 'SIM', 'SIM', 'SIM',
  'SIM', 'SIM', 'NAO', 'NAO',
  'NAO', 'NAO', 'NAO',
  'SIM', 'SIM', 'NAO', 'NAO',
  'NAO', 'SIM', 'SIM', 'SIM');
INSERT INTO permissoes (CODIGO, ID_USUARIO,
  CAD_CLIENTE, CAD_MATRIZ, CAD_PARAMETRO, CAD_RESOLUCAO, CAD_ANALISE, CAD_CONSIDERACAO,
  MOV_PROPOSTA, MOV_SOLICITACAO, FIN_FATURAMENTO, FIN_CONTAS_RECEBER,
  CONF_GERAIS, CONF_EMITENTE, CONF_USUARIO,
  MENU_CADASTRAR, MENU_MOVIMENTACAO, MENU_FINANCEIRO, MENU_GERAIS,
  CAD_FUNCIONARIOS, CAD_PATRIMONIO, EXPEDICAO_SAIDA, ENTRADA_RESULTADOS) VALUES
  (3, 3,
  'NAO', 'NAO', 'NAO', 'NAO', 'NAO', 'NAO',
  'NAO', 'SIM', 'NAO', 'NAO',
  'NAO', 'NAO', 'NAO',
  'NAO', 'SIM', 'NAO', 'NAO',
  'NAO', 'NAO', 'SIM', 'NAO');

/* ---------- Clients ---------- */

INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (1, 'CLI-0001', '2024-03-11', 'Águas Claras Saneamento', 'Águas Claras', 'ÁGUAS CLARAS SANEAMENTO LTDA',
  '28.473.156/0001-09', '244.318.905.112', '1.048.227-3', NULL, 'JURÍDICA',
  'Rua Barão de Jaguara', '1250', 'Sala 3', 'Centro', '13015-001', 'Campinas', 'SP',
  '(19) 3232-4500', '(19) 99876-1234', NULL, 'qualidade@aguasclaras.com.br', 'Eng. Fernanda Lopes');
INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (2, 'CLI-0002', '2024-05-20', 'Frigorífico Santa Helena', 'Santa Helena Carnes', 'FRIGORÍFICO SANTA HELENA S.A.',
  '07.193.842/0001-56', '702.845.119.0071', NULL, NULL, 'JURÍDICA',
  'Rodovia BR-365, km 612', 's/n', 'Distrito Industrial', 'Distrito Industrial', '38402-330', 'Uberlândia', 'MG',
  '(34) 3218-7700', '(34) 99123-4455', '(34) 3218-7701', 'meioambiente@santahelena.com.br', 'Anderson Ribeiro');
INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (3, 'CLI-0003', '2024-08-02', 'Química Paranapanema', 'Paranapanema Química', 'INDÚSTRIA QUÍMICA PARANAPANEMA LTDA',
  '46.512.087/0001-87', '90.512.334-18', '0087.5521', NULL, 'JURÍDICA',
  'Avenida Tiradentes', '4480', 'Bloco B', 'Jardim Rosicler', '86072-000', 'Londrina', 'PR',
  '(43) 3339-2100', '(43) 99802-7766', NULL, 'sgi@paranapanemaquimica.ind.br', 'Cláudia Matsumoto');
INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (4, 'CLI-0004', '2025-02-14', 'Condomínio Jardim das Palmeiras', 'Residencial Jardim das Palmeiras', 'CONDOMÍNIO RESIDENCIAL JARDIM DAS PALMEIRAS',
  '19.384.725/0001-59', 'ISENTO', NULL, NULL, 'JURÍDICA',
  'Rua Professor Romeu Pereira', '300', NULL, 'Jardim Botânico', '14021-645', 'Ribeirão Preto', 'SP',
  '(16) 3623-9080', '(16) 98844-3120', NULL, 'sindico@jdpalmeiras.com.br', 'Sr. Paulo Henrique (síndico)');
INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (5, 'CLI-0005', '2023-11-06', 'Usina Boa Vista', 'Usina Boa Vista', 'USINA AÇUCAREIRA BOA VISTA LTDA',
  '52.301.698/0001-89', '535.120.447.110', NULL, NULL, 'JURÍDICA',
  'Estrada Municipal PIR-120', 's/n', 'Fazenda Boa Vista', 'Zona Rural', '13420-970', 'Piracicaba', 'SP',
  '(19) 3421-6000', '(19) 99711-2040', '(19) 3421-6001', 'ambiental@usinaboavista.com.br', 'Marcos Vinícius Prado');
INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (6, 'CLI-0006', '2025-06-30', 'Hotel Fazenda Recanto das Águas', 'Recanto das Águas', 'HOTEL FAZENDA RECANTO DAS ÁGUAS LTDA',
  '31.827.469/0001-22', '001.944.382.0045', '71.903', NULL, 'JURÍDICA',
  'Estrada da Cachoeira', '900', 'Km 8', 'Torreões', '36105-000', 'Juiz de Fora', 'MG',
  '(32) 3237-1150', '(32) 99945-6610', NULL, 'manutencao@recantodasaguas.tur.br', 'Luciana Ferraz');
INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (7, 'CLI-0007', '2025-09-08', 'Posto Estrela do Sul', 'Auto Posto Estrela do Sul', 'POSTO ESTRELA DO SUL COMBUSTÍVEIS LTDA',
  '60.249.513/0001-62', '669.427.501.118', '552.190-0', NULL, 'JURÍDICA',
  'Avenida General Carneiro', '2233', NULL, 'Vila Lucy', '18043-003', 'Sorocaba', 'SP',
  '(15) 3224-8870', '(15) 99788-0912', NULL, 'gerencia@postoestreladosul.com.br', 'Roberto Kato');
INSERT INTO cad_clientes (CODIGO, COD_INTERNO, DATA_CADASTRO, NOME_DO_CLIENTE, NOME_FANTASIA, RAZAO_SOCIAL,
  CNPJ, INSCRICAO_ESTADUAL, INSCRICAO_MUNICIPAL, CPF, PESSOA,
  ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, CEP, CIDADE, UF,
  TELEFONE, CELULAR, FAX, EMAIL, CONTATO) VALUES
  (8, 'CLI-0008', '2026-11-28', 'José Antônio Ribeiro', NULL, 'JOSÉ ANTÔNIO RIBEIRO',
  NULL, NULL, NULL, '318.472.605-35', 'FÍSICA',
  'Estrada do Pinhal', '1540', 'Sítio São Judas', 'Bairro dos Pires', '13482-200', 'Limeira', 'SP',
  NULL, '(19) 99654-3321', NULL, 'jose.ribeiro@email.com.br', 'José Antônio Ribeiro');

/* ---------- Technical catalogue ---------- */

INSERT INTO cad_analise (CODIGO, COD_INTERNO, ANALISE_CRITICA) VALUES
  (1, 'AC-001', 'O laboratório dispõe de métodos validados, equipamentos calibrados e pessoal qualificado para todos os ensaios solicitados. Solicitação aceita sem restrições.');
INSERT INTO cad_analise (CODIGO, COD_INTERNO, ANALISE_CRITICA) VALUES
  (2, 'AC-002', 'Ensaios microbiológicos exigem início da análise em até 24 horas após a coleta; o cliente foi orientado quanto ao transporte refrigerado (2 °C a 8 °C) das amostras.');
INSERT INTO cad_analise (CODIGO, COD_INTERNO, ANALISE_CRITICA) VALUES
  (3, 'AC-003', 'O ensaio de metais será realizado por laboratório subcontratado acreditado, conforme autorização do cliente registrada nesta solicitação.');
INSERT INTO cad_analise (CODIGO, COD_INTERNO, ANALISE_CRITICA) VALUES
  (4, 'AC-004', 'Amostra entregue pelo próprio cliente: o laboratório não responde pela etapa de amostragem, e os resultados referem-se somente à amostra recebida.');

INSERT INTO cad_consideracoes (CODIGO, COD_INTERNO, CONSIDERACAO) VALUES
  (1, 'CONS-01', 'Validade desta proposta: 30 (trinta) dias a partir da data de emissão.');
INSERT INTO cad_consideracoes (CODIGO, COD_INTERNO, CONSIDERACAO) VALUES
  (2, 'CONS-02', 'Prazo para emissão dos relatórios de ensaio: até 15 dias úteis após o recebimento das amostras no laboratório.');
INSERT INTO cad_consideracoes (CODIGO, COD_INTERNO, CONSIDERACAO) VALUES
  (3, 'CONS-03', 'A coleta será realizada por técnicos do laboratório, conforme o Guia Nacional de Coleta e Preservação de Amostras.');
INSERT INTO cad_consideracoes (CODIGO, COD_INTERNO, CONSIDERACAO) VALUES
  (4, 'CONS-04', 'Pagamento por boleto bancário com vencimento em 28 dias após a emissão da nota fiscal de serviço.');
INSERT INTO cad_consideracoes (CODIGO, COD_INTERNO, CONSIDERACAO) VALUES
  (5, 'CONS-05', 'Despesas de deslocamento para pontos situados a mais de 50 km do laboratório serão cobradas à parte.');

INSERT INTO cad_matriz (CODIGO, DESCRICAO) VALUES (1, 'Água superficial');
INSERT INTO cad_matriz (CODIGO, DESCRICAO) VALUES (2, 'Água subterrânea');
INSERT INTO cad_matriz (CODIGO, DESCRICAO) VALUES (3, 'Água para consumo humano');
INSERT INTO cad_matriz (CODIGO, DESCRICAO) VALUES (4, 'Efluente líquido');
INSERT INTO cad_matriz (CODIGO, DESCRICAO) VALUES (5, 'Solo');
INSERT INTO cad_matriz (CODIGO, DESCRICAO) VALUES (6, 'Sedimento');

INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (1, 'P001', 'pH', 'SMEWW 4500-H+ B', '-', 25.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (2, 'P002', 'Temperatura da amostra', 'SMEWW 2550 B', '°C', 10.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (3, 'P003', 'Oxigênio dissolvido', 'SMEWW 4500-O G', 'mg/L O2', 35.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (4, 'P004', 'Demanda bioquímica de oxigênio (DBO 5 dias, 20 °C)', 'SMEWW 5210 B', 'mg/L O2', 85.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (5, 'P005', 'Demanda química de oxigênio (DQO)', 'SMEWW 5220 D', 'mg/L O2', 70.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (6, 'P006', 'Sólidos dissolvidos totais', 'SMEWW 2540 C', 'mg/L', 40.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (7, 'P007', 'Turbidez', 'SMEWW 2130 B', 'uT', 20.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (8, 'P008', 'Cor verdadeira', 'SMEWW 2120 C', 'mg Pt-Co/L', 25.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (9, 'P009', 'Coliformes totais', 'SMEWW 9223 B', 'NMP/100 mL', 60.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (10, 'P010', 'Escherichia coli', 'SMEWW 9223 B', 'NMP/100 mL', 60.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (11, 'P011', 'Nitrogênio amoniacal total', 'SMEWW 4500-NH3 F', 'mg/L N', 55.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (12, 'P012', 'Fósforo total', 'SMEWW 4500-P E', 'mg/L P', 55.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (13, 'P013', 'Óleos e graxas totais', 'SMEWW 5520 D', 'mg/L', 110.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (14, 'P014', 'Chumbo total', 'SMEWW 3120 B (ICP-OES)', 'mg/L Pb', 95.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (15, 'P015', 'Cloro residual livre', 'SMEWW 4500-Cl G', 'mg/L Cl2', 20.00);
INSERT INTO parametros (CODIGO, COD_INTERNO, PARAMETRO, METODOLOGIA, UNIDADE, CUSTO) VALUES
  (16, 'P016', 'Benzeno, tolueno, etilbenzeno e xilenos (BTEX)', 'EPA 8260D', 'µg/L', 280.00);

/* ---------- Regulations ---------- */

INSERT INTO portaria (CODIGO, DESCRICAO) VALUES
  (1, 'Resolução CONAMA nº 357/2005 - Águas doces, classe 2');
INSERT INTO portaria (CODIGO, DESCRICAO) VALUES
  (2, 'Resolução CONAMA nº 430/2011 - Condições e padrões de lançamento de efluentes');
INSERT INTO portaria (CODIGO, DESCRICAO) VALUES
  (3, 'Portaria GM/MS nº 888/2021 - Padrão de potabilidade da água para consumo humano');
INSERT INTO portaria (CODIGO, DESCRICAO) VALUES
  (4, 'Resolução CONAMA nº 420/2009 - Valores orientadores para solo e água subterrânea');

/* A regulation's rows copy name and unit from the catalogue, as clients do. */
INSERT INTO portaria_param (COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE)
  SELECT 1, CODIGO, PARAMETRO, UNIDADE FROM parametros WHERE CODIGO IN (1, 3, 4, 7, 8, 10, 11, 12) ORDER BY CODIGO;
INSERT INTO portaria_param (COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE)
  SELECT 2, CODIGO, PARAMETRO, UNIDADE FROM parametros WHERE CODIGO IN (1, 2, 4, 5, 6, 13) ORDER BY CODIGO;
INSERT INTO portaria_param (COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE)
  SELECT 3, CODIGO, PARAMETRO, UNIDADE FROM parametros WHERE CODIGO IN (1, 6, 7, 8, 9, 10, 14, 15) ORDER BY CODIGO;
INSERT INTO portaria_param (COD_PORTARIA, COD_PARAM, PARAMETRO, UNIDADE)
  SELECT 4, CODIGO, PARAMETRO, UNIDADE FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;

/* ---------- Parameters followed per client ---------- */

INSERT INTO param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO)
  SELECT 2, CODIGO, UNIDADE, PARAMETRO FROM parametros WHERE CODIGO IN (1, 4, 5, 13) ORDER BY CODIGO;
INSERT INTO param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO)
  SELECT 4, CODIGO, UNIDADE, PARAMETRO FROM parametros WHERE CODIGO IN (7, 9, 10, 15) ORDER BY CODIGO;
INSERT INTO param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO)
  SELECT 7, CODIGO, UNIDADE, PARAMETRO FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;
INSERT INTO param_cliente (COD_CLIENTE, COD_PARAMETRO, UNIDADE, PARAMETRO)
  SELECT 1, CODIGO, UNIDADE, PARAMETRO FROM parametros WHERE CODIGO IN (3, 4, 10, 12) ORDER BY CODIGO;

/* ---------- Issuer and document settings ---------- */

INSERT INTO cad_emitente (CODIGO, RAZAO_SOCIAL, NOME_FANTASIA, CNPJ, I_E_M, CEP, ENDERECO, NUMERO,
  BAIRRO, CIDADE, TELEFONE, CELULAR, UF, I_E, IMAGEM, COMPLEMENTO, TELEFONE2, EMIAL) VALUES
  (1, 'Orvalis Laboratório de Análises Ambientais Ltda', 'Orvalis Ambiental', '40.981.736/0001-02', '1.122.334-5',
  '13087-500', 'Avenida José Bonifácio', 2150,
  'Jardim Flamboyant', 'Campinas', '(19) 3254-7800', '(19) 98123-4567', 'SP', '244.512.338.117', NULL,
  'Galpão 2', '(19) 3254-7801', 'contato@orvalisambiental.com.br');

INSERT INTO configuracoes (CODIGO, EMPRESA, PROPOSTA_TELEFONE, PROPOSTA_EMAIL, PROPOSTA_CIDADE,
  "SOLICITACAO_DECLARAÇÃO", FO_049_DECLARACAO, FO_049_INCERTEZA, FO_049, FO_049_A, FO_005,
  FO_102A, FO_102B, FO_102C, FO_102D) VALUES
  (1, 'Orvalis Ambiental', '(19) 3254-7800', 'comercial@orvalisambiental.com.br', 'Campinas - SP',
  'Declaro estar ciente das condições de coleta, preservação e transporte das amostras, dos prazos e da forma de entrega dos relatórios de ensaio, e autorizo a execução dos ensaios descritos nesta solicitação.',
  'FO-049-D Rev. 03', 'FO-049-I Rev. 02', 'FO-049 Rev. 07', 'FO-049-A Rev. 04', 'FO-005 Rev. 11',
  'FO-102-A Rev. 01', 'FO-102-B Rev. 01', 'FO-102-C Rev. 02', 'FO-102-D Rev. 01');

/* ---------- Staff and assets ---------- */

/* TIPO: T técnico de coleta, A analista, M motorista. */
INSERT INTO funcionarios (CODIGO, DATA_CADASTRO, NOME, TIPO, CEP, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, STATUS, CIDADE) VALUES
  (1, '2024-02-05', 'Rafael Pereira Lima', 'T', '13084-010', 'Rua Luverci Pereira de Souza', 145, NULL, 'Cidade Universitária', TRUE, 'Campinas');
INSERT INTO funcionarios (CODIGO, DATA_CADASTRO, NOME, TIPO, CEP, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, STATUS, CIDADE) VALUES
  (2, '2023-08-14', 'Carlos Eduardo Nogueira', 'T', '13070-710', 'Rua Dom Lino Deodato', 88, 'Apto 42', 'Jardim Chapadão', TRUE, 'Campinas');
INSERT INTO funcionarios (CODIGO, DATA_CADASTRO, NOME, TIPO, CEP, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, STATUS, CIDADE) VALUES
  (3, '2022-03-01', 'Mariana Carvalho Souza', 'A', '13092-130', 'Rua Olavo Bilac', 512, NULL, 'Cambuí', TRUE, 'Campinas');
INSERT INTO funcionarios (CODIGO, DATA_CADASTRO, NOME, TIPO, CEP, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, STATUS, CIDADE) VALUES
  (4, '2021-06-10', 'Sérgio Augusto Mendes', 'M', '13180-040', 'Rua Sete de Setembro', 1020, NULL, 'Centro', FALSE, 'Hortolândia');
INSERT INTO funcionarios (CODIGO, DATA_CADASTRO, NOME, TIPO, CEP, ENDERECO, NUMERO, COMPLEMENTO, BAIRRO, STATUS, CIDADE) VALUES
  (5, '2025-01-20', 'Juliana Martins Rocha', 'A', '13465-000', 'Avenida Brasil', 760, 'Casa 2', 'Jardim São Paulo', TRUE, 'Americana');

/* EMUSO marks what is out with the open dispatch 3 below. */
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (1, '2024-02-20', '2024-02-12', 23104587, 101, 'Sonda multiparâmetro portátil', 'Equipamento de campo', 'MP-600',
  1, 'Coleta', 'Bom', 48211, 28500.00, 24225.00, TRUE, TRUE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (2, '2024-02-20', '2024-02-15', 4471, 102, 'Caixa térmica 48 L', 'Acessório de coleta', 'CT-48',
  1, 'Coleta', 'Regular', 10377, 420.00, 300.00, TRUE, TRUE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (3, '2023-09-01', '2023-08-25', 880213, 103, 'Garrafa amostradora de Van Dorn 2,2 L', 'Amostrador', 'VD-2200',
  2, 'Coleta', 'Bom', 3391, 3150.00, 2600.00, TRUE, FALSE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (4, '2023-09-01', '2023-08-28', 5120994, 104, 'Turbidímetro portátil', 'Equipamento de campo', 'TB-100P',
  2, 'Coleta', 'Bom', 3402, 6890.00, 5500.00, TRUE, FALSE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (5, '2024-05-06', '2024-05-02', 31977, 105, 'Receptor GPS de mão', 'Equipamento de campo', 'GPS-78',
  1, 'Coleta', 'Bom', 52907, 1890.00, 1500.00, TRUE, TRUE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (6, '2025-03-17', '2025-03-10', 1208, 106, 'Trado manual para amostragem de solo', 'Amostrador', 'TH-1000',
  2, 'Coleta', 'Novo', 771, 980.00, 950.00, TRUE, FALSE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (7, '2025-10-02', '2025-09-29', 7745120, 107, 'Bomba peristáltica para purga de poços (baixa vazão)', 'Equipamento de campo', 'BP-12V',
  2, 'Coleta', 'Novo', 9118, 7400.00, 7100.00, TRUE, TRUE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (8, '2022-04-11', '2022-04-04', 6098833, 108, 'Espectrofotômetro UV-Vis de bancada', 'Equipamento de laboratório', 'UV-1900',
  3, 'Físico-química', 'Bom', 20455, 42800.00, 32100.00, TRUE, FALSE);
INSERT INTO patrimonio (CODIGO, DATA_CADASTRO, DATA_COMPRA, SERIE, COD_INTERNO, OBJETO, CATEGORIA, MODELO,
  RESPONSAVEL, DEPARTAMENTO, CONSERVACAO, NFE_COMPRA, CUSTO_ULTIMA_COMPRA, CUSTO_ATUAL, STATUS, EMUSO) VALUES
  (9, '2019-07-22', '2019-07-15', 904417, 109, 'Medidor de pH de bancada', 'Equipamento de laboratório', 'PH-21',
  4, 'Físico-química', 'Inservível', 1187, 2350.00, 0.00, FALSE, FALSE);

/* ---------- Commercial proposals ---------- */

INSERT INTO proposta_comercial (CODIGO, N_PROPOSTA, DATA, COD_CLIENTE, DIST_LABORATORIO, MOTIVO_SOLICITA, QTD_PONTO, OBS, VLOR_PROPOSTA) VALUES
  (1, 'PC-0041/2026', '2026-09-15', 2, '420 km',
  'Monitoramento trimestral do efluente da ETE, condicionante da licença de operação', 2,
  'Quatro campanhas: março, junho, setembro e dezembro', NULL);
INSERT INTO proposta_comercial (CODIGO, N_PROPOSTA, DATA, COD_CLIENTE, DIST_LABORATORIO, MOTIVO_SOLICITA, QTD_PONTO, OBS, VLOR_PROPOSTA) VALUES
  (2, 'PC-0042/2026', '2026-10-01', 4, '215 km',
  'Controle da potabilidade da água do poço e dos reservatórios do condomínio', 2,
  'Campanha única', NULL);
INSERT INTO proposta_comercial (CODIGO, N_PROPOSTA, DATA, COD_CLIENTE, DIST_LABORATORIO, MOTIVO_SOLICITA, QTD_PONTO, OBS, VLOR_PROPOSTA) VALUES
  (3, 'PC-0043/2026', '2026-11-03', 7, '90 km',
  'Investigação de passivo ambiental exigida na renovação da licença do posto', 3,
  'Purga de baixa vazão antes da coleta', NULL);

/* COD_IDENTIFICADOR tags a point and its parameters alike. */
INSERT INTO proposta_ponto_coleta (CODIGO, COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO) VALUES
  (1, 1, 'Entrada da ETE (efluente bruto)', 4, 2, 'PT01', 'S', 1);
INSERT INTO proposta_ponto_coleta (CODIGO, COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO) VALUES
  (2, 1, 'Saída da ETE (efluente tratado)', 4, 2, 'PT02', 'S', 2);
INSERT INTO proposta_ponto_coleta (CODIGO, COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO) VALUES
  (3, 2, 'Poço tubular profundo P-01 (saída do poço)', 3, 3, 'PT01', 'S', 1);
INSERT INTO proposta_ponto_coleta (CODIGO, COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO) VALUES
  (4, 2, 'Reservatório superior da Torre A', 3, 3, 'PT02', 'S', 2);
INSERT INTO proposta_ponto_coleta (CODIGO, COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO) VALUES
  (5, 3, 'Poço de monitoramento PM-01', 2, 4, 'PM01', 'S', 1);
INSERT INTO proposta_ponto_coleta (CODIGO, COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO) VALUES
  (6, 3, 'Poço de monitoramento PM-02', 2, 4, 'PM02', 'S', 2);
INSERT INTO proposta_ponto_coleta (CODIGO, COD_PROPOSTA_COMERCIAL, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO) VALUES
  (7, 3, 'Poço de monitoramento PM-03', 2, 4, 'PM03', 'S', 3);

INSERT INTO proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR)
  SELECT 1, CODIGO, 1, 'PT01' FROM parametros WHERE CODIGO IN (1, 4, 5, 13) ORDER BY CODIGO;
INSERT INTO proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR)
  SELECT 2, CODIGO, 1, 'PT02' FROM parametros WHERE CODIGO IN (1, 2, 4, 5, 13) ORDER BY CODIGO;
INSERT INTO proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR)
  SELECT 3, CODIGO, 2, 'PT01' FROM parametros WHERE CODIGO IN (1, 7, 8, 9, 10) ORDER BY CODIGO;
INSERT INTO proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR)
  SELECT 4, CODIGO, 2, 'PT02' FROM parametros WHERE CODIGO IN (7, 9, 10, 15) ORDER BY CODIGO;
INSERT INTO proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR)
  SELECT 5, CODIGO, 3, 'PM01' FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;
INSERT INTO proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR)
  SELECT 6, CODIGO, 3, 'PM02' FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;
INSERT INTO proposta_parametro (COD_PROPOSTA_PONTO_COLETA, COD_PARAMETRO, COD_PROPOSTA_COMERCIAL, COD_IDENTIFICADOR)
  SELECT 7, CODIGO, 3, 'PM03' FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;

/* Prices: a point costs the sum of its parameters per campaign; proposal 1
   covers four campaigns. */
UPDATE proposta_ponto_coleta pc SET VLR_UNITARIO =
  (SELECT SUM(p.CUSTO) FROM proposta_parametro pp JOIN parametros p ON p.CODIGO = pp.COD_PARAMETRO
    WHERE pp.COD_PROPOSTA_PONTO_COLETA = pc.CODIGO);
UPDATE proposta_ponto_coleta SET VLR_TOTAL =
  VLR_UNITARIO * CASE WHEN COD_PROPOSTA_COMERCIAL = 1 THEN 4 ELSE 1 END;
UPDATE proposta_comercial c SET VLOR_PROPOSTA =
  (SELECT SUM(pc.VLR_TOTAL) FROM proposta_ponto_coleta pc WHERE pc.COD_PROPOSTA_COMERCIAL = c.CODIGO);

INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (1, 'CONS-01');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (1, 'CONS-02');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (1, 'CONS-04');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (1, 'CONS-05');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (2, 'CONS-01');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (2, 'CONS-02');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (2, 'CONS-03');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (3, 'CONS-01');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (3, 'CONS-03');
INSERT INTO proposta_consideracao (COD_PROPOSTA, COD_CONSIDERACAO) VALUES (3, 'CONS-04');

/* ---------- Sample requests ---------- */

/* STATUS: AB aberta, FE fechada. FINANCEIRO: 'NÃO' until billed, then 'SIM'.
   VALOR_TOTAL is filled from the points further down. */
INSERT INTO solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, PROP_COMERCIAL, USO_PREVISTO, EXIGENCIA,
  DIST_APRO_LAB, AMOSTRAGEM, QTD_AMOSTRA, PRAZO_COLETA, OBS, REALIZA_ENSAIOS, FORMA_ENTREGA_REL, FORMA_AUT_CLIENTE,
  ADD_PONTO_COLETA, ADD_PARAMETROS, PROPOSTA, RESULTADO_AVALIACAO, RESPONSAVEL_ATENDIMENTO, AGENDAMENTO,
  COD_PROPOSTA_COMERCIAL, FINANCEIRO, VALOR_TOTAL, FORMA_PAGAMENTO, STATUS,
  DATA_FECHAMENTO, DATA_REABERTURA, USUARIO_FECHAMENTO, USUARIO_REABERTURA) VALUES
  (1, '2026-08-18', 5, '0188/2026', NULL, 'Automonitoramento do efluente industrial', 'Resolução CONAMA nº 430/2011',
  '25 km', 'Realizada pelo laboratório', 2, 'Até 21/08/2026', 'Entrar pela portaria 2; apresentar integração de segurança.',
  'Laboratório próprio', 'E-mail, relatório em PDF assinado digitalmente', 'Pedido de compra nº 7781',
  'S', 'S', 'N', 'Solicitação aceita', 'Mariana Carvalho Souza', 'Coleta em 20/08/2026, 7h, com o Sr. Marcos',
  NULL, 'SIM', NULL, 'Boleto bancário - 2 parcelas', 'FE',
  '2026-09-01 17:20:00', NULL, 2, NULL);
INSERT INTO solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, PROP_COMERCIAL, USO_PREVISTO, EXIGENCIA,
  DIST_APRO_LAB, AMOSTRAGEM, QTD_AMOSTRA, PRAZO_COLETA, OBS, REALIZA_ENSAIOS, FORMA_ENTREGA_REL, FORMA_AUT_CLIENTE,
  ADD_PONTO_COLETA, ADD_PARAMETROS, PROPOSTA, RESULTADO_AVALIACAO, RESPONSAVEL_ATENDIMENTO, AGENDAMENTO,
  COD_PROPOSTA_COMERCIAL, FINANCEIRO, VALOR_TOTAL, FORMA_PAGAMENTO, STATUS,
  DATA_FECHAMENTO, DATA_REABERTURA, USUARIO_FECHAMENTO, USUARIO_REABERTURA) VALUES
  (2, '2026-10-06', 2, '0201/2026', 'PC-0041/2026', 'Atendimento à condicionante da licença de operação', 'Resolução CONAMA nº 430/2011',
  '420 km', 'Realizada pelo laboratório', 2, '06/10/2026 a 08/10/2026', '3ª campanha trimestral.',
  'Laboratório próprio', 'E-mail, relatório em PDF assinado digitalmente', 'Aceite da proposta por e-mail',
  'S', 'S', 'S', 'Solicitação aceita', 'Mariana Carvalho Souza', 'Coleta em 07/10/2026, 8h, com o Sr. Anderson (ETE)',
  1, 'SIM', NULL, 'Boleto bancário - 28 dias', 'FE',
  '2026-10-20 16:42:00', NULL, 2, NULL);
INSERT INTO solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, PROP_COMERCIAL, USO_PREVISTO, EXIGENCIA,
  DIST_APRO_LAB, AMOSTRAGEM, QTD_AMOSTRA, PRAZO_COLETA, OBS, REALIZA_ENSAIOS, FORMA_ENTREGA_REL, FORMA_AUT_CLIENTE,
  ADD_PONTO_COLETA, ADD_PARAMETROS, PROPOSTA, RESULTADO_AVALIACAO, RESPONSAVEL_ATENDIMENTO, AGENDAMENTO,
  COD_PROPOSTA_COMERCIAL, FINANCEIRO, VALOR_TOTAL, FORMA_PAGAMENTO, STATUS,
  DATA_FECHAMENTO, DATA_REABERTURA, USUARIO_FECHAMENTO, USUARIO_REABERTURA) VALUES
  (3, '2026-10-19', 4, '0202/2026', 'PC-0042/2026', 'Controle de potabilidade', 'Portaria GM/MS nº 888/2021',
  '215 km', 'Realizada pelo laboratório', 2, 'Até 23/10/2026', 'Avisar a portaria com um dia de antecedência.',
  'Laboratório próprio', 'E-mail', 'Aceite da proposta assinado pelo síndico',
  'S', 'S', 'S', 'Solicitação aceita', 'Juliana Martins Rocha', 'Coleta em 21/10/2026, 9h',
  2, 'SIM', NULL, 'Boleto bancário - 2 parcelas', 'FE',
  '2026-10-30 11:05:00', NULL, 1, NULL);
INSERT INTO solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, PROP_COMERCIAL, USO_PREVISTO, EXIGENCIA,
  DIST_APRO_LAB, AMOSTRAGEM, QTD_AMOSTRA, PRAZO_COLETA, OBS, REALIZA_ENSAIOS, FORMA_ENTREGA_REL, FORMA_AUT_CLIENTE,
  ADD_PONTO_COLETA, ADD_PARAMETROS, PROPOSTA, RESULTADO_AVALIACAO, RESPONSAVEL_ATENDIMENTO, AGENDAMENTO,
  COD_PROPOSTA_COMERCIAL, FINANCEIRO, VALOR_TOTAL, FORMA_PAGAMENTO, STATUS,
  DATA_FECHAMENTO, DATA_REABERTURA, USUARIO_FECHAMENTO, USUARIO_REABERTURA) VALUES
  (4, '2026-11-09', 1, '0203/2026', NULL, 'Monitoramento do manancial de captação', 'Resolução CONAMA nº 357/2005, classe 2',
  '18 km', 'Realizada pelo laboratório', 3, '10/11/2026', 'Coleta de barco; levar colete salva-vidas.',
  'Laboratório próprio', 'E-mail e via impressa', 'Contrato de prestação de serviços nº 12/2026',
  'S', 'S', 'N', 'Solicitação aceita', 'Mariana Carvalho Souza', 'Coleta em 10/11/2026, 7h, saída do píer da captação',
  NULL, 'NÃO', NULL, 'Boleto bancário - 28 dias', 'FE',
  '2026-11-25 15:30:00', NULL, 2, NULL);
INSERT INTO solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, PROP_COMERCIAL, USO_PREVISTO, EXIGENCIA,
  DIST_APRO_LAB, AMOSTRAGEM, QTD_AMOSTRA, PRAZO_COLETA, OBS, REALIZA_ENSAIOS, FORMA_ENTREGA_REL, FORMA_AUT_CLIENTE,
  ADD_PONTO_COLETA, ADD_PARAMETROS, PROPOSTA, RESULTADO_AVALIACAO, RESPONSAVEL_ATENDIMENTO, AGENDAMENTO,
  COD_PROPOSTA_COMERCIAL, FINANCEIRO, VALOR_TOTAL, FORMA_PAGAMENTO, STATUS,
  DATA_FECHAMENTO, DATA_REABERTURA, USUARIO_FECHAMENTO, USUARIO_REABERTURA) VALUES
  (5, '2026-11-23', 7, '0204/2026', 'PC-0043/2026', 'Investigação de passivo ambiental', 'Resolução CONAMA nº 420/2009',
  '90 km', 'Realizada pelo laboratório', 3, '11/12/2026 a 12/12/2026', 'Metais por laboratório subcontratado.',
  'Laboratório próprio e subcontratado', 'E-mail, relatório em PDF assinado digitalmente', 'Aceite da proposta por e-mail',
  'S', 'S', 'S', 'Solicitação aceita com subcontratação', 'Juliana Martins Rocha', 'Coleta em 11/12/2026, 8h, com o Sr. Roberto',
  3, 'NÃO', NULL, 'Boleto bancário - 28 dias', 'AB',
  NULL, NULL, NULL, NULL);
INSERT INTO solicitacao_ensaio (CODIGO, DATA, SOLICIT_CLIENTE, NUMERO_SOLICIT, PROP_COMERCIAL, USO_PREVISTO, EXIGENCIA,
  DIST_APRO_LAB, AMOSTRAGEM, QTD_AMOSTRA, PRAZO_COLETA, OBS, REALIZA_ENSAIOS, FORMA_ENTREGA_REL, FORMA_AUT_CLIENTE,
  ADD_PONTO_COLETA, ADD_PARAMETROS, PROPOSTA, RESULTADO_AVALIACAO, RESPONSAVEL_ATENDIMENTO, AGENDAMENTO,
  COD_PROPOSTA_COMERCIAL, FINANCEIRO, VALOR_TOTAL, FORMA_PAGAMENTO, STATUS,
  DATA_FECHAMENTO, DATA_REABERTURA, USUARIO_FECHAMENTO, USUARIO_REABERTURA) VALUES
  (6, '2026-12-01', 8, '0205/2026', NULL, 'Consumo doméstico', 'Portaria GM/MS nº 888/2021',
  '40 km', 'Realizada pelo cliente', 1, 'Entrega no laboratório até 02/12/2026', 'Frasco estéril fornecido ao cliente.',
  'Laboratório próprio', 'Retirada no laboratório', 'Autorização verbal no balcão',
  'S', 'S', 'N', 'Solicitação aceita', 'Juliana Martins Rocha', 'Entrega da amostra em 02/12/2026 até 14h',
  NULL, 'NÃO', NULL, 'PIX à vista', 'AB',
  '2026-12-04 10:15:00', '2026-12-07 08:40:00', 2, 1);

INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (1, 1, 'Saída da lagoa de estabilização', 4, 2, 'PT01', 'S', 1, '0188/2026-01');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (2, 1, 'Lançamento no córrego Tijuco Preto', 4, 2, 'PT02', 'S', 2, '0188/2026-02');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (3, 2, 'Entrada da ETE (efluente bruto)', 4, 2, 'PT01', 'S', 1, '0201/2026-01');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (4, 2, 'Saída da ETE (efluente tratado)', 4, 2, 'PT02', 'S', 2, '0201/2026-02');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (5, 3, 'Poço tubular profundo P-01 (saída do poço)', 3, 3, 'PT01', 'S', 1, '0202/2026-01');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (6, 3, 'Reservatório superior da Torre A', 3, 3, 'PT02', 'S', 2, '0202/2026-02');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (7, 4, 'Rio Atibaia, 100 m a montante da captação', 1, 1, 'PT01', 'S', 1, '0203/2026-01');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (8, 4, 'Rio Atibaia, ponto de captação', 1, 1, 'PT02', 'S', 2, '0203/2026-02');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (9, 4, 'Rio Atibaia, 500 m a jusante do lançamento da ETE', 1, 1, 'PT03', 'S', 3, '0203/2026-03');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (10, 5, 'Poço de monitoramento PM-01', 2, 4, 'PM01', 'S', 1, '0204/2026-01');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (11, 5, 'Poço de monitoramento PM-02', 2, 4, 'PM02', 'S', 2, '0204/2026-02');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (12, 5, 'Poço de monitoramento PM-03', 2, 4, 'PM03', 'S', 3, '0204/2026-03');
INSERT INTO solicitacao_ponto_coleta (CODIGO, COD_SOLICITACAO_ENSAIO, LOCAL_COLETA, COD_MATRIZ, COD_PORTARIA, COD_IDENTIFICADOR, ADD_PARAMETRO, ID_FRASCO, ID_AMOSTRA) VALUES
  (13, 6, 'Poço cacimba da residência (torneira da cozinha)', 3, 3, 'PT01', 'S', 1, '0205/2026-01');

INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 1, 1, CODIGO, 'PT01' FROM parametros WHERE CODIGO IN (1, 4, 5, 6) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 2, 1, CODIGO, 'PT02' FROM parametros WHERE CODIGO IN (1, 4, 5, 13) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 3, 2, CODIGO, 'PT01' FROM parametros WHERE CODIGO IN (1, 4, 5, 13) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 4, 2, CODIGO, 'PT02' FROM parametros WHERE CODIGO IN (1, 2, 4, 5, 13) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 5, 3, CODIGO, 'PT01' FROM parametros WHERE CODIGO IN (1, 7, 8, 9, 10) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 6, 3, CODIGO, 'PT02' FROM parametros WHERE CODIGO IN (7, 9, 10, 15) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 7, 4, CODIGO, 'PT01' FROM parametros WHERE CODIGO IN (1, 3, 4, 7, 10, 11, 12) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 8, 4, CODIGO, 'PT02' FROM parametros WHERE CODIGO IN (1, 3, 4, 7, 10, 11, 12) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 9, 4, CODIGO, 'PT03' FROM parametros WHERE CODIGO IN (1, 3, 4, 7, 10, 11, 12) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 10, 5, CODIGO, 'PM01' FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 11, 5, CODIGO, 'PM02' FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 12, 5, CODIGO, 'PM03' FROM parametros WHERE CODIGO IN (14, 16) ORDER BY CODIGO;
INSERT INTO solicitacao_parametro (COD_SOLICITACAO_PONTO_COLETA, COD_SOLICITACAO_ENSAIO, COD_PARAMETRO, COD_IDENTIFICADOR)
  SELECT 13, 6, CODIGO, 'PT01' FROM parametros WHERE CODIGO IN (1, 7, 9, 10) ORDER BY CODIGO;

/* A sample is worth the sum of its parameters; the request, its samples. */
UPDATE solicitacao_ponto_coleta pc SET VALOR_AMOSTRA =
  (SELECT SUM(p.CUSTO) FROM solicitacao_parametro sp JOIN parametros p ON p.CODIGO = sp.COD_PARAMETRO
    WHERE sp.COD_SOLICITACAO_PONTO_COLETA = pc.CODIGO);
UPDATE solicitacao_ensaio s SET VALOR_TOTAL =
  (SELECT SUM(pc.VALOR_AMOSTRA) FROM solicitacao_ponto_coleta pc WHERE pc.COD_SOLICITACAO_ENSAIO = s.CODIGO);

/* COD_ANALISE holds the analysis's COD_INTERNO. */
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (1, 'AC-001');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (2, 'AC-001');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (3, 'AC-001');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (3, 'AC-002');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (4, 'AC-001');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (4, 'AC-002');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (5, 'AC-001');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (5, 'AC-003');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (6, 'AC-004');
INSERT INTO solicitacao_analise (COD_SOLICITACAO, COD_ANALISE) VALUES (6, 'AC-002');

/* ---------- Dispatch ---------- */

/* NUMERO_SOLICITACAO carries the request's number text. STATUS TRUE: the
   team is still out. */
INSERT INTO EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, DATASAIDA, DATARETORNO, NUMERO_SOLICITACAO, FUNCINARIO, STATUS, USUARIO) VALUES
  (1, '2026-10-05', '2026-10-06 05:30:00', '2026-10-08 19:10:00', '0201/2026', 1, FALSE, 2);
INSERT INTO EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, DATASAIDA, DATARETORNO, NUMERO_SOLICITACAO, FUNCINARIO, STATUS, USUARIO) VALUES
  (2, '2026-11-08', '2026-11-10 06:00:00', '2026-11-10 17:45:00', '0203/2026', 2, FALSE, 2);
INSERT INTO EXPEDICAO_SAIDA (CODIGO, DATACADASTRO, DATASAIDA, DATARETORNO, NUMERO_SOLICITACAO, FUNCINARIO, STATUS, USUARIO) VALUES
  (3, '2026-12-10', '2026-12-11 06:15:00', NULL, '0204/2026', 1, TRUE, 3);

INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-10-05', '2026-10-06 05:30:00', '2026-10-08 19:10:00', 1, 1, 2);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-10-05', '2026-10-06 05:30:00', '2026-10-08 19:10:00', 1, 2, 2);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-10-05', '2026-10-06 05:30:00', '2026-10-08 19:10:00', 1, 5, 2);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-11-08', '2026-11-10 06:00:00', '2026-11-10 17:45:00', 2, 3, 2);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-11-08', '2026-11-10 06:00:00', '2026-11-10 17:45:00', 2, 4, 2);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-11-08', '2026-11-10 06:00:00', '2026-11-10 17:45:00', 2, 2, 2);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-12-10', '2026-12-11 06:15:00', NULL, 3, 1, 3);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-12-10', '2026-12-11 06:15:00', NULL, 3, 2, 3);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-12-10', '2026-12-11 06:15:00', NULL, 3, 5, 3);
INSERT INTO expedicao_patrimonio (DATACADASTRO, DATA_SAIDA, DATA_ENTRADA, EXPEDICAO_SAIDA, PATRIMONIO, USUARIO) VALUES
  ('2026-12-10', '2026-12-11 06:15:00', NULL, 3, 7, 3);

/* ---------- Billing and receivables ---------- */

/* Only the requests marked FINANCEIRO = 'SIM' are billed; the amount is the
   request's total. */
INSERT INTO faturamento (CODIGO, COD_CLIENTE, DATA, VENCIMENTO_BOLETO, AMOSTRAS, NUMERO_NFSE, VALOR, FORMA_PAGAMENTO, OBS, COD_SOLICITACAO)
  SELECT 1, SOLICIT_CLIENTE, '2026-09-02', '2026-10-02', '0188/2026-01 e 0188/2026-02', '2026/000276',
    VALOR_TOTAL, FORMA_PAGAMENTO, 'Automonitoramento de agosto/2026, em duas parcelas de 30 e 60 dias.', CODIGO
  FROM solicitacao_ensaio WHERE CODIGO = 1;
INSERT INTO faturamento (CODIGO, COD_CLIENTE, DATA, VENCIMENTO_BOLETO, AMOSTRAS, NUMERO_NFSE, VALOR, FORMA_PAGAMENTO, OBS, COD_SOLICITACAO)
  SELECT 2, SOLICIT_CLIENTE, '2026-10-21', '2026-11-18', '0201/2026-01 e 0201/2026-02', '2026/000318',
    VALOR_TOTAL, FORMA_PAGAMENTO, '3ª campanha da proposta PC-0041/2026.', CODIGO
  FROM solicitacao_ensaio WHERE CODIGO = 2;
INSERT INTO faturamento (CODIGO, COD_CLIENTE, DATA, VENCIMENTO_BOLETO, AMOSTRAS, NUMERO_NFSE, VALOR, FORMA_PAGAMENTO, OBS, COD_SOLICITACAO)
  SELECT 3, SOLICIT_CLIENTE, '2026-11-02', '2026-11-30', '0202/2026-01 e 0202/2026-02', '2026/000341',
    VALOR_TOTAL, FORMA_PAGAMENTO, 'Duas parcelas, vencimentos em 30/11 e 30/12.', CODIGO
  FROM solicitacao_ensaio WHERE CODIGO = 3;

/* Instalments: SITUACAO PAGO, EM ABERTO or VENCIDO. */
INSERT INTO contas_receber (DATA_GERACAO, ID_CLIENTE, NUMERO_NFSE, DATA_VENCIMENTO, DATA_PAGAMENTO, VALOR_PARCELA, SITUACAO, OBSERVACAO)
  SELECT DATA, COD_CLIENTE, NUMERO_NFSE, '2026-10-02', '2026-10-01', VALOR / 2, 'PAGO', 'Parcela 1/2'
  FROM faturamento WHERE CODIGO = 1;
INSERT INTO contas_receber (DATA_GERACAO, ID_CLIENTE, NUMERO_NFSE, DATA_VENCIMENTO, DATA_PAGAMENTO, VALOR_PARCELA, SITUACAO, OBSERVACAO)
  SELECT DATA, COD_CLIENTE, NUMERO_NFSE, '2026-11-01', '2026-11-04', VALOR / 2, 'PAGO', 'Parcela 2/2, paga com 3 dias de atraso'
  FROM faturamento WHERE CODIGO = 1;
INSERT INTO contas_receber (DATA_GERACAO, ID_CLIENTE, NUMERO_NFSE, DATA_VENCIMENTO, DATA_PAGAMENTO, VALOR_PARCELA, SITUACAO, OBSERVACAO)
  SELECT DATA, COD_CLIENTE, NUMERO_NFSE, VENCIMENTO_BOLETO, '2026-11-17', VALOR, 'PAGO', 'Parcela única'
  FROM faturamento WHERE CODIGO = 2;
INSERT INTO contas_receber (DATA_GERACAO, ID_CLIENTE, NUMERO_NFSE, DATA_VENCIMENTO, DATA_PAGAMENTO, VALOR_PARCELA, SITUACAO, OBSERVACAO)
  SELECT DATA, COD_CLIENTE, NUMERO_NFSE, '2026-11-30', NULL, VALOR / 2, 'VENCIDO', 'Parcela 1/2; síndico informou pagamento até 15/12'
  FROM faturamento WHERE CODIGO = 3;
INSERT INTO contas_receber (DATA_GERACAO, ID_CLIENTE, NUMERO_NFSE, DATA_VENCIMENTO, DATA_PAGAMENTO, VALOR_PARCELA, SITUACAO, OBSERVACAO)
  SELECT DATA, COD_CLIENTE, NUMERO_NFSE, '2026-12-30', NULL, VALOR / 2, 'EM ABERTO', 'Parcela 2/2'
  FROM faturamento WHERE CODIGO = 3;

COMMIT;

/* ---------- Identities past the explicit keys ---------- */

ALTER TABLE cad_usuario          ALTER COLUMN CODIGO RESTART WITH 3;
ALTER TABLE permissoes           ALTER COLUMN CODIGO RESTART WITH 3;
ALTER TABLE cad_clientes         ALTER COLUMN CODIGO RESTART WITH 8;
ALTER TABLE cad_analise          ALTER COLUMN CODIGO RESTART WITH 4;
ALTER TABLE cad_consideracoes    ALTER COLUMN CODIGO RESTART WITH 5;
ALTER TABLE cad_matriz           ALTER COLUMN CODIGO RESTART WITH 6;
ALTER TABLE parametros           ALTER COLUMN CODIGO RESTART WITH 16;
ALTER TABLE portaria             ALTER COLUMN CODIGO RESTART WITH 4;
ALTER TABLE cad_emitente         ALTER COLUMN CODIGO RESTART WITH 1;
ALTER TABLE configuracoes        ALTER COLUMN CODIGO RESTART WITH 1;
ALTER TABLE funcionarios         ALTER COLUMN CODIGO RESTART WITH 5;
ALTER TABLE patrimonio           ALTER COLUMN CODIGO RESTART WITH 9;
ALTER TABLE proposta_comercial   ALTER COLUMN CODIGO RESTART WITH 3;
ALTER TABLE proposta_ponto_coleta ALTER COLUMN CODIGO RESTART WITH 7;
ALTER TABLE solicitacao_ensaio   ALTER COLUMN CODIGO RESTART WITH 6;
ALTER TABLE solicitacao_ponto_coleta ALTER COLUMN CODIGO RESTART WITH 13;
ALTER TABLE EXPEDICAO_SAIDA      ALTER COLUMN CODIGO RESTART WITH 3;
ALTER TABLE faturamento          ALTER COLUMN CODIGO RESTART WITH 3;

COMMIT;
