// Printed requests and proposals: the document in chromium, printed to PDF, read back with poppler.
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {copyFileSync, mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {chromium, type Browser, type Page} from 'playwright-core';
import {BUILD, Server} from './harness';

const SCREENS = process.env.SCREENS_DIR ?? join(BUILD, 'webclient-screens');
const server = new Server();
let browser: Browser;

before(async () => {
  mkdirSync(SCREENS, {recursive: true});
  await server.start();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox'],
    headless: true,
    timeout: 60_000,
  });
});

after(async () => {
  await browser?.close();
  await server.stop();
});

async function loggedIn(user = 'admin', password = 'admin'): Promise<Page> {
  const ctx = await browser.newContext({locale: 'pt-BR', viewport: {width: 1366, height: 768}});
  const page = await ctx.newPage();
  page.setDefaultTimeout(20_000);
  await page.goto(server.url + '/');
  await page.locator('input[name="user"]').fill(user);
  await page.locator('input[name="password"]').fill(password);
  await page.getByRole('button', {name: 'Entrar'}).click();
  await page.locator('.home h2').waitFor({timeout: 30_000});
  return page;
}

// The document on screen, its logo (if any) drawn, then printed as chromium prints it.
async function printed(page: Page, route: string, file: string): Promise<string> {
  await page.goto(`${server.url}/#${route}`);
  await page.locator('article.doc').waitFor();
  await page.waitForFunction(() => !document.querySelector('.doc-logo.pending'));
  const pdf = join(SCREENS, file);
  await page.pdf({path: pdf, format: 'A4', preferCSSPageSize: true, printBackground: true});
  return pdf;
}

const pdfText = (pdf: string, pageNo?: number) =>
    execFileSync(
        'pdftotext',
        ['-raw', ...(pageNo ? ['-f', String(pageNo), '-l', String(pageNo)] : []), pdf, '-'],
        {encoding: 'utf8'})
        .replace(/\s+/g, ' ');

const pageCount = (pdf: string) =>
    Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf], {encoding: 'utf8'}))![1]);

const brMoney = (v: string) => {
  const [i, f] = v.split('.');
  return `R$ ${i.replace(/\B(?=(\d{3})+(?!\d))/g, '.')},${f}`;
};

// A small logo made by the browser itself, stored as the issuer's image.
async function storeLogo(): Promise<void> {
  const page = await browser.newPage({viewport: {width: 220, height: 90}});
  await page.setContent(
      '<div style="width:220px;height:90px;background:#1f4e63;color:#fff;font:bold 34px sans-serif;' +
      'display:flex;align-items:center;justify-content:center">ORVALIS</div>');
  const png = await page.screenshot({type: 'png'});
  await page.close();
  const r = await server.tcp('TProviderEmitente.AS_GetRecords', {
    ProviderName: 'DS_ProviderEmitente',
    Count: -1,
    Options: ['MetaData'],
  });
  const names: string[] = r.Data.Metadata.Fields.map((f: {Name: string}) => f.Name);
  const old = Object.fromEntries(names.map((n, i) => [n, r.Data.Rows[0][i]]));
  const a = await server.tcp('TProviderEmitente.AS_ApplyUpdates', {
    ProviderName: 'DS_ProviderEmitente',
    MaxErrors: 0,
    Delta: {Rows: [{Kind: 'modify', Old: old, New: {IMAGEM: png.toString('base64')}}]},
  });
  assert.equal(a.ErrorCount, 0, JSON.stringify(a.Errors));
}

describe('printed documents', () => {
  let page: Page;
  before(async () => {
    await storeLogo();
    page = await loggedIn();
  });
  after(() => page.context().close());

  test('a request and a proposal print with header, client, points, parameters, notes and totals', async () => {
    const issuer = (await server.sql('select razao_social, cnpj from cad_emitente'))[0];
    const cases = [
      {
        route: '/imprimir/solicitacao/4',
        file: 'request.pdf',
        master:
            'select s.numero_solicit as numero, s.valor_total as total, c.razao_social from solicitacao_ensaio s join cad_clientes c on c.codigo = s.solicit_cliente where s.codigo = 4',
        points:
            'select local_coleta from solicitacao_ponto_coleta where cod_solicitacao_ensaio = 4',
        params:
            'select distinct p.parametro, p.metodologia from solicitacao_parametro s join parametros p on p.codigo = s.cod_parametro where s.cod_solicitacao_ensaio = 4',
        notes:
            'select a.analise_critica as nota from solicitacao_analise s join cad_analise a on a.cod_interno = s.cod_analise where s.cod_solicitacao = 4',
        also: [
          'Solicitação de ensaio', 'Declaro estar ciente das condições de coleta',
          'Resolução CONAMA nº 357/2005'
        ],
      },
      {
        route: '/imprimir/proposta/1',
        file: 'proposal.pdf',
        master:
            'select p.n_proposta as numero, p.vlor_proposta as total, c.razao_social from proposta_comercial p join cad_clientes c on c.codigo = p.cod_cliente where p.codigo = 1',
        points: 'select local_coleta from proposta_ponto_coleta where cod_proposta_comercial = 1',
        params:
            'select distinct p.parametro, p.metodologia from proposta_parametro s join parametros p on p.codigo = s.cod_parametro where s.cod_proposta_comercial = 1',
        notes:
            'select c.consideracao as nota from proposta_consideracao s join cad_consideracoes c on c.cod_interno = s.cod_consideracao where s.cod_proposta = 1',
        also: [
          'Proposta comercial', 'Campinas - SP, 15 de setembro de 2026',
          'comercial@orvalisambiental.com.br'
        ],
      },
    ];
    for (const c of cases) {
      const pdf = await printed(page, c.route, c.file);
      const text = pdfText(pdf);
      const m = (await server.sql(c.master))[0];
      const expected = [
        String(issuer.RAZAO_SOCIAL),
        String(issuer.CNPJ),
        String(m.NUMERO),
        String(m.RAZAO_SOCIAL),
        brMoney(String(m.TOTAL)),
        ...c.also,
        ...(await server.sql(c.points)).map((r) => String(r.LOCAL_COLETA)),
        ...(await server.sql(c.params))
            .flatMap((r) => [String(r.PARAMETRO), String(r.METODOLOGIA)]),
        ...(await server.sql(c.notes)).map((r) => String(r.NOTA)),
      ];
      // A cell may wrap a text anywhere, a hyphen included: compared without spaces.
      const flat = text.replace(/\s+/g, '');
      for (const e of expected)
        assert.ok(flat.includes(e.replace(/\s+/g, '')), `${c.route}: "${e}" not in the PDF`);
      const n = pageCount(pdf);
      for (let p = 1; p <= n; p++)
        assert.match(pdfText(pdf, p), new RegExp(`Página ${p} de ${n}`), `${c.route} page ${p}`);
      if (c.file === 'request.pdf') {
        const png = join(SCREENS, 'printed-request');
        execFileSync(
            'pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', pdf, png]);
        if (process.env.UPDATE_DOCS_PICTURE)
          copyFileSync(png + '.png', join(import.meta.dirname, '../../docs/printed-request.png'));
      }
    }
  });

  test('a long request breaks pages between rows and repeats the table header', async () => {
    // 60 parameters whose method wraps over several lines: a row cut by a page break would leave
    // its name on one page and the end of its method on the next.
    await server.tcp('TProviderPesquisaGlobal.AS_Execute', {
      ProviderName: 'DS_ProviderGlobal',
      CommandText: 'insert into parametros (cod_interno, parametro, metodologia, unidade, custo) ' +
          'select first 60 \'L\' || r, \'Parametro longo \' || lpad(r, 3, \'0\'), ' +
          '\'Metodo com preparo por digestao acida em forno de micro-ondas, leitura instrumental em triplicata e controle de brancos, fim-\' || lpad(r, 3, \'0\'), ' +
          '\'mg/L\', 12.50 from (select row_number() over () as r from rdb$types a cross join rdb$types b)',
    });
    for (
        const sql of
            ['insert into solicitacao_ensaio (codigo, data, solicit_cliente, numero_solicit, status, financeiro, valor_total) values (900, \'2026-12-01\', 3, \'0900/2026\', \'AB\', \'NÃO\', 750.00)',
             'insert into solicitacao_ponto_coleta (codigo, cod_solicitacao_ensaio, local_coleta, cod_matriz, cod_portaria, cod_identificador, id_frasco) values (900, 900, \'Ponto do teste longo\', 1, 1, \'PL01\', 1)',
             'insert into solicitacao_parametro (cod_solicitacao_ponto_coleta, cod_solicitacao_ensaio, cod_parametro, cod_identificador) select 900, 900, codigo, \'PL01\' from parametros where parametro like \'Parametro longo %\'',
    ])
      await server.tcp(
          'TProviderPesquisaGlobal.AS_Execute',
          {ProviderName: 'DS_ProviderGlobal', CommandText: sql});
    const pdf = await printed(page, '/imprimir/solicitacao/900', 'long.pdf');
    const n = pageCount(pdf);
    assert.ok(n >= 3, `${n} pages`);
    const pages = Array.from({length: n}, (_, i) => pdfText(pdf, i + 1));
    for (let r = 1; r <= 60; r++) {
      const id = String(r).padStart(3, '0');
      const name =
          pages.flatMap((t, i) => (t.split(`Parametro longo ${id}`).length - 1 === 1 ? [i] : []));
      const end = pages.flatMap((t, i) => (t.includes(`fim-${id}`) ? [i] : []));
      assert.equal(name.length, 1, `row ${id} printed once`);
      assert.deepEqual(end, name, `row ${id} cut by a page break`);
    }
    // Every page that carries rows of the table carries its header too.
    for (const [i, t] of pages.entries())
      if (/Parametro longo \d{3}/.test(t))
        assert.match(t, /Parâmetro Método Unidade Custo/, `page ${i + 1}`);
    assert.ok(pdfText(pdf).includes('R$ 750,00'), 'the total');
  });

  test('the register of requests opens the printed document of the selected row', async () => {
    await page.goto(`${server.url}/#/r/TProviderSolicitacao?CONSULTA=%25`);
    await page.locator('.tabulator-row')
        .filter({hasText: '0201/2026'})
        .first()
        .locator('.tabulator-cell')
        .first()
        .click();
    await page.getByRole('link', {name: 'Imprimir'}).click();
    await page.locator('article.doc[data-doc="solicitacao"]').waitFor();
    assert.match(page.url(), /#\/imprimir\/solicitacao\/2$/);
    assert.match((await page.locator('.doc-number').textContent()) ?? '', /0201\/2026/);
    await page.screenshot({path: join(SCREENS, 'print-screen.png'), fullPage: false});
    // "Baixar PDF" prints with a title the browser offers as the file's name, then puts it back.
    const title = await page.title();
    await page.evaluate(() => {
      window.print = () => {
        (window as any).printedAs = document.title;
        dispatchEvent(new Event('afterprint'));
      };
    });
    await page.getByRole('button', {name: 'Baixar PDF'}).click();
    assert.equal(await page.evaluate(() => (window as any).printedAs), 'Solicitacao-0201-2026');
    assert.equal(await page.title(), title);
  });

  test(
      'without the issuer\'s and settings\' flags the document still prints, saying what is missing',
      async () => {
        const other = await loggedIn('mcarvalho', 'lab2026');
        const pdf = await printed(other, '/imprimir/solicitacao/1', 'restricted.pdf');
        await other.locator('.warning').filter({hasText: 'CONF_EMITENTE'}).waitFor();
        const text = pdfText(pdf);
        assert.ok(text.includes('0188/2026') && text.includes('USINA AÇUCAREIRA BOA VISTA LTDA'));
        assert.ok(!text.includes('CONF_EMITENTE'), 'the on-screen warning is not printed');
        await other.context().close();
      });
});
