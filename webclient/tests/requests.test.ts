// Requests and proposals in Debian's chromium against the real server on a fresh demo database:
// entered, saved as one, refused as one, closed and reopened, copied with "Salvar como".
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {chromium, type Browser, type Locator, type Page} from 'playwright-core';
import {BUILD, Server} from './harness';

const SCREENS = process.env.SCREENS_DIR ?? join(BUILD, 'webclient-screens');
const server = new Server();
let browser: Browser;
let page: Page;

const pad = (n: number) => String(n).padStart(2, '0');
const now = new Date();
const TODAY = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;

before(async () => {
  mkdirSync(SCREENS, {recursive: true});
  await server.start();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox'],
    headless: true,
    timeout: 60_000,
  });
  page = await newPage(1366, 768);
  await page.goto(server.url + '/');
  await page.locator('input[name="user"]').fill('admin');
  await page.locator('input[name="password"]').fill('admin');
  await page.getByRole('button', {name: 'Entrar'}).click();
  await page.locator('.home h2').waitFor({timeout: 70_000});
});

after(async () => {
  await browser?.close();
  await server.stop();
});

async function newPage(width: number, height: number): Promise<Page> {
  const ctx = await browser.newContext({locale: 'pt-BR', viewport: {width, height}});
  const p = await ctx.newPage();
  p.setDefaultTimeout(20_000);
  return p;
}

// The same screen at 1366x768 and on a wide desktop screen.
async function shots(name: string): Promise<void> {
  // The sticky toolbar is drawn where the window was scrolled to.
  await page.evaluate(() => scrollTo(0, 0));
  await page.screenshot({path: join(SCREENS, `${name}-1366.png`), fullPage: true});
  await page.setViewportSize({width: 1920, height: 1080});
  await page.screenshot({path: join(SCREENS, `${name}-desktop.png`), fullPage: true});
  await page.setViewportSize({width: 1366, height: 768});
}

// Types into a lookup and clicks the offered row holding `option`.
async function pick(scope: Locator|Page, name: string, text: string, option: string) {
  await scope.locator(`input[name="${name}"]`).fill(text);
  await scope.locator('ul.options li[role="option"]', {hasText: option}).first().click();
}

async function setField(scope: Locator|Page, name: string, value: string) {
  const input = scope.locator(`[name="${name}"]`).first();
  await input.fill(value);
  await input.blur();
}

const point = (n: number) => page.locator(`article.point[data-point="${n}"]`);

async function addPoint(
    n: number, place: string, matrix: string, regulation: string, params: string[]) {
  await page.getByRole('button', {name: 'Adicionar ponto de coleta'}).click();
  const p = point(n);
  await setField(p, 'LOCAL_COLETA', place);
  await pick(p, 'matriz', matrix, matrix);
  await pick(p, 'resolucao', regulation, regulation);
  for (const name of params) {
    await pick(p, 'parametro', name, name);
    await p.locator('table.params tbody tr', {hasText: name}).waitFor();
  }
}

async function openNew(kind: 'solicitacao'|'proposta'): Promise<string> {
  await page.goto(`${server.url}/#/${kind}/nova`);
  const number = page.locator('input[name="NUMERO"]');
  await page.waitForFunction(() => {
    const el = document.querySelector<HTMLInputElement>('input[name="NUMERO"]');
    return el !== null && el.value !== '';
  });
  return number.inputValue();
}

async function saveAndWait(): Promise<number> {
  await page.getByRole('button', {name: 'Salvar', exact: true}).click();
  await page.getByRole('status').filter({hasText: /salva/}).waitFor();
  const m = /#\/(?:solicitacao|proposta)\/(\d+)$/.exec(page.url());
  assert.ok(m, page.url());
  return Number(m[1]);
}

const sql = (text: string) => server.sql(text);
const q = (s: string) => `'${s.replace(/'/g, '\'\'')}'`;

describe('requests', () => {
  let code = 0;
  let number = '';

  test('a request entered from nothing is saved whole and found again by its number', async () => {
    const [{NUMERO: highest}] = await sql(
        `select max(numero_solicit) as numero from solicitacao_ensaio where numero_solicit like '%/${
            now.getFullYear()}'`);
    number = await openNew('solicitacao');
    const top = /^(\d+)\//.exec(String(highest ?? '0000/'))![1];
    assert.equal(number, `${String(Number(top) + 1).padStart(4, '0')}/${now.getFullYear()}`);
    const [client] = await sql(
        'select codigo, razao_social from cad_clientes where upper(razao_social) like \'%SANEAMENTO%\'');
    await pick(page, 'cliente', 'saneamento', String(client.RAZAO_SOCIAL));
    await setField(page, 'USO_PREVISTO', 'Monitoramento de teste do navegador');
    await addPoint(
        1, 'Captação do rio (teste)', 'Água superficial', 'CONAMA nº 357', ['pH', 'DQO']);
    await addPoint(
        2, 'Saída do tratamento (teste)', 'Água para consumo humano', 'GM/MS', ['Turbidez']);
    await pick(page, 'extra', 'AC-002', 'AC-002');
    // pH 25,00 + DQO 70,00 at the first point, turbidity 20,00 at the second.
    assert.equal(await point(1).getByTestId('point-total').textContent(), 'R$ 95,00');
    assert.equal(await page.getByTestId('total').textContent(), 'R$ 115,00');
    await shots('request-editor-new');

    code = await saveAndWait();
    const [m] = await sql(`select * from solicitacao_ensaio where codigo = ${code}`);
    assert.equal(m.NUMERO_SOLICIT, number);
    assert.equal(m.SOLICIT_CLIENTE, client.CODIGO);
    assert.equal(m.DATA, TODAY);
    assert.equal(m.USO_PREVISTO, 'Monitoramento de teste do navegador');
    assert.equal(m.VALOR_TOTAL, '115.00');
    assert.equal(m.QTD_AMOSTRA, 2);
    assert.equal(String(m.STATUS).trim(), 'AB');
    const points = await sql(
        `select p.codigo, p.local_coleta, p.cod_identificador, p.valor_amostra, m.descricao as matriz
         from solicitacao_ponto_coleta p join cad_matriz m on m.codigo = p.cod_matriz
         where p.cod_solicitacao_ensaio = ${code} order by p.codigo`);
    assert.deepEqual(
        points.map((p) => [p.LOCAL_COLETA, p.COD_IDENTIFICADOR, p.VALOR_AMOSTRA, p.MATRIZ]), [
          ['Captação do rio (teste)', 'PT01', '95.00', 'Água superficial'],
          ['Saída do tratamento (teste)', 'PT02', '20.00', 'Água para consumo humano'],
        ]);
    const params =
        await sql(`select s.cod_solicitacao_ponto_coleta as ponto, s.cod_identificador, p.parametro
         from solicitacao_parametro s join parametros p on p.codigo = s.cod_parametro
         where s.cod_solicitacao_ensaio = ${code} order by s.codigo`);
    assert.deepEqual(params.map((p) => [p.PONTO, p.COD_IDENTIFICADOR, p.PARAMETRO]), [
      [points[0].CODIGO, 'PT01', 'pH'],
      [points[0].CODIGO, 'PT01', 'Demanda química de oxigênio (DQO)'],
      [points[1].CODIGO, 'PT02', 'Turbidez'],
    ]);
    assert.deepEqual(
        (await sql(`select cod_analise from solicitacao_analise where cod_solicitacao = ${code}`))
            .map((r) => r.COD_ANALISE),
        ['AC-002']);

    await page.goto(`${server.url}/#/solicitacoes`);
    await page.locator('form.search input[name="NUMERO"]').fill(number);
    await page.getByRole('button', {name: 'Pesquisar'}).click();
    await page.getByTestId('status').filter({hasText: /^1 encontrada/}).waitFor();
    await shots('request-search');
    await page.locator('table.results a', {hasText: number}).click();
    await page.locator('article.point[data-point="2"]').waitFor();
    assert.equal(await page.locator('input[name="cliente"]').inputValue(), client.RAZAO_SOCIAL);
    assert.equal(await page.locator('table.params tbody tr:not(:has(td.muted))').count(), 3);
    assert.equal(await page.getByTestId('total').textContent(), 'R$ 115,00');
    await shots('request-editor');
  });

  test('closing and reopening record who and when; a closed request is not editable', async () => {
    assert.ok(code, 'the request of the first test');
    await page.goto(`${server.url}/#/solicitacao/${code}`);
    await page.getByRole('button', {name: 'Fechar solicitação'}).click();
    await page.getByRole('status').filter({hasText: 'Solicitação fechada'}).waitFor();
    if (await page.getByRole('alert').count())
      assert.fail(`closing refused: ${await page.getByRole('alert').textContent()}`);
    await page.screenshot({path: join(SCREENS, 'request-closed.png'), fullPage: true});
    assert.equal(await page.locator('[name="LOCAL_COLETA"]').first().isDisabled(), true);
    let [m] = await sql(`select * from solicitacao_ensaio where codigo = ${code}`);
    assert.equal(String(m.STATUS).trim(), 'FE');
    assert.equal(m.USUARIO_FECHAMENTO, 1);
    assert.match(String(m.DATA_FECHAMENTO), new RegExp(`^${TODAY}T`));
    assert.match(
        (await page.getByTestId('situacao').textContent()) ?? '',
        /Fechada em \d\d\/\d\d\/\d{4} \d\d:\d\d por Administrador do Sistema/);

    await page.getByRole('button', {name: 'Reabrir solicitação'}).click();
    await page.getByRole('status').filter({hasText: 'Solicitação reaberta'}).waitFor();
    [m] = await sql(`select * from solicitacao_ensaio where codigo = ${code}`);
    assert.equal(String(m.STATUS).trim(), 'AB');
    assert.equal(m.USUARIO_REABERTURA, 1);
    assert.match(String(m.DATA_REABERTURA), new RegExp(`^${TODAY}T`));
    assert.equal(m.USUARIO_FECHAMENTO, 1, 'the closing stays recorded');
    await page.waitForFunction(
        () => document.querySelector<HTMLTextAreaElement>('[name="LOCAL_COLETA"]')?.disabled ===
            false);
  });

  test('a parameter the database refuses saves nothing and keeps what was typed', async () => {
    // The database refuses one parameter; everything before it in the save must go too.
    const [{CODIGO: refused}] =
        await sql('select codigo from parametros where parametro starting with \'Óleos\'');
    await ddl(
        `alter table solicitacao_parametro add constraint recusa_teste check (cod_parametro <> ${
            refused})`);
    try {
      const count = async () => (await sql(`select
          (select count(*) from solicitacao_ensaio) as m,
          (select count(*) from solicitacao_ponto_coleta) as p,
          (select count(*) from solicitacao_parametro) as r,
          (select count(*) from solicitacao_analise) as a from rdb$database`))[0];
      const before = await count();
      const wanted = await openNew('solicitacao');
      await pick(page, 'cliente', 'saneamento', 'SANEAMENTO');
      await addPoint(
          1, 'Ponto recusado (teste)', 'Efluente líquido', 'CONAMA nº 430',
          ['pH', 'Óleos e graxas']);
      await pick(page, 'extra', 'AC-001', 'AC-001');
      await page.getByRole('button', {name: 'Salvar', exact: true}).click();
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.match(
          (await alert.textContent()) ?? '',
          /Nada foi salvo\. Parâmetros, linha 2: .*RECUSA_TESTE/i);
      await shots('request-editor-refused');
      assert.deepEqual(await count(), before);
      assert.equal(
          (await sql(`select codigo from solicitacao_ensaio where numero_solicit = ${q(wanted)}`))
              .length,
          0);
      // Nothing typed is lost: the same page saves once the refused parameter is taken out.
      assert.equal(await page.locator('input[name="NUMERO"]').inputValue(), wanted);
      assert.equal(
          await point(1).locator('[name="LOCAL_COLETA"]').inputValue(), 'Ponto recusado (teste)');
      await point(1).getByRole('button', {name: /Remover Óleos/}).click();
      const saved = await saveAndWait();
      const rows = await sql(
          `select count(*) as n from solicitacao_parametro where cod_solicitacao_ensaio = ${
              saved}`);
      assert.equal(rows[0].N, 1);
    } finally {
      await ddl('alter table solicitacao_parametro drop constraint recusa_teste');
    }
  });
});

describe('proposals', () => {
  test(
      'a proposal copied with "Salvar como", edited and saved; the original unchanged',
      async () => {
        const [orig] =
            await sql('select codigo, n_proposta from proposta_comercial where codigo = 1');
        const snapshot = async (code: number) => ({
          master: await sql(
              `select cod_cliente, dist_laboratorio, motivo_solicita, qtd_ponto, obs, vlor_proposta
                         from proposta_comercial where codigo = ${code}`),
          points: await sql(
              `select local_coleta, cod_matriz, cod_portaria, cod_identificador, id_frasco,
                         vlr_unitario, vlr_total from proposta_ponto_coleta
                         where cod_proposta_comercial = ${code} order by codigo`),
          params: await sql(`select c.local_coleta, p.cod_parametro, p.cod_identificador
                         from proposta_parametro p join proposta_ponto_coleta c
                           on c.codigo = p.cod_proposta_ponto_coleta
                         where p.cod_proposta_comercial = ${
              code} order by c.codigo, p.cod_parametro`),
          extras: await sql(`select cod_consideracao from proposta_consideracao
                         where cod_proposta = ${code} order by cod_consideracao`),
        });
        const original = await snapshot(1);

        await page.goto(`${server.url}/#/propostas`);
        await page.locator('table.results a', {hasText: String(orig.N_PROPOSTA)}).waitFor();
        await shots('proposal-search');
        await page.locator('table.results a', {hasText: String(orig.N_PROPOSTA)}).click();
        await page.locator('article.point[data-point="2"]').waitFor();
        await shots('proposal-editor');
        await page.getByRole('button', {name: 'Salvar como'}).click();
        const dialog = page.getByRole('dialog', {name: 'Salvar como'});
        const copyNumber = await dialog.locator('input[name="copia-numero"]').inputValue();
        assert.match(copyNumber, new RegExp(`^PC-\\d{4}/${now.getFullYear()}$`));
        assert.notEqual(copyNumber, orig.N_PROPOSTA);
        await dialog.getByRole('button', {name: 'Criar cópia'}).click();
        await page.getByRole('status')
            .filter({hasText: `Cópia de ${orig.N_PROPOSTA} criada`})
            .waitFor();
        const copy = Number(/#\/proposta\/(\d+)$/.exec(page.url())![1]);
        assert.notEqual(copy, 1);
        assert.equal(await page.locator('input[name="NUMERO"]').inputValue(), copyNumber);
        const [cm] =
            await sql(`select n_proposta, data from proposta_comercial where codigo = ${copy}`);
        assert.deepEqual([cm.N_PROPOSTA, cm.DATA], [copyNumber, TODAY]);
        assert.deepEqual(await snapshot(copy), original);

        // The first point covers four campaigns: taking pH (25,00) out lowers it by 100,00.
        const [first] = original.points;
        await point(1).getByRole('button', {name: 'Remover pH'}).click();
        await pick(page, 'extra', 'CONS-03', 'CONS-03');
        await setField(page, 'OBS', 'Cópia ajustada no navegador');
        assert.equal(await page.locator('input[name="campanhas"]').first().inputValue(), '4');
        await page.getByRole('button', {name: 'Salvar', exact: true}).click();
        await page.getByRole('status').filter({hasText: 'Proposta salva'}).waitFor();
        const edited = await snapshot(copy);
        const unit = (Number(first.VLR_UNITARIO) - 25).toFixed(2);
        assert.deepEqual(
            [edited.points[0].VLR_UNITARIO, edited.points[0].VLR_TOTAL],
            [unit, (Number(unit) * 4).toFixed(2)]);
        assert.equal(edited.params.length, original.params.length - 1);
        assert.deepEqual(
            edited.extras.map((e) => e.COD_CONSIDERACAO),
            [...original.extras.map((e) => e.COD_CONSIDERACAO), 'CONS-03'].sort());
        assert.equal(edited.master[0].OBS, 'Cópia ajustada no navegador');
        assert.equal(
            edited.master[0].VLOR_PROPOSTA,
            edited.points.reduce((s, p) => s + Number(p.VLR_TOTAL), 0).toFixed(2));
        assert.deepEqual(await snapshot(1), original);
      });
});

// DDL on the test's own database through the TCP face, which runs any statement.
async function ddl(statement: string): Promise<void> {
  await server.tcp(
      'TProviderPesquisaGlobal.AS_Execute',
      {ProviderName: 'DS_ProviderGlobal', CommandText: statement});
}
