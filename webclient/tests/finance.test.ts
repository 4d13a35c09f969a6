// Billing, receivables and dispatch in chromium against the real server on a fresh demo database.
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {mkdirSync} from 'node:fs';
import {join} from 'node:path';
import {chromium, type Browser, type Page} from 'playwright-core';
import {BUILD, Server} from './harness';

const SCREENS = process.env.SCREENS_DIR ?? join(BUILD, 'webclient-screens');
const server = new Server();
let browser: Browser;
let page: Page;

before(async () => {
  mkdirSync(SCREENS, {recursive: true});
  await server.start();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox'],
    headless: true,
    timeout: 60_000,
  });
  const ctx = await browser.newContext({locale: 'pt-BR', viewport: {width: 1366, height: 768}});
  page = await ctx.newPage();
  page.setDefaultTimeout(20_000);
  await page.goto(server.url + '/');
  await page.locator('input[name="user"]').fill('admin');
  await page.locator('input[name="password"]').fill('admin');
  await page.getByRole('button', {name: 'Entrar'}).click();
  await page.locator('.home h2').waitFor({timeout: 30_000});
});

after(async () => {
  await browser?.close();
  await server.stop();
});

const shot = (name: string) =>
    page.screenshot({path: join(SCREENS, `${name}.png`), fullPage: true});

function localToday(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${
      String(d.getDate()).padStart(2, '0')}`;
}
const plusDays = (iso: string, n: number) => {
  const d = new Date(`${iso}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + n);
  return d.toISOString().slice(0, 10);
};
const br = (iso: string) => iso.split('-').reverse().join('/');
const brMoney = (v: string) => {
  const [i, f] = v.split('.');
  return `R$ ${i.replace(/\B(?=(\d{3})+(?!\d))/g, '.')},${f}`;
};

async function openBilling(numero: string): Promise<void> {
  await page.goto(`${server.url}/#/faturamento`);
  await page.locator('form.search input[name="numero"]').fill(numero);
  await page.getByRole('button', {name: 'Pesquisar'}).click();
  await page.locator('[aria-label="Solicitações a faturar"] tbody tr')
      .filter({hasText: numero})
      .click();
  await page.locator('section.bill-form').waitFor();
}

describe('billing', () => {
  // Request, its total as the demo has it, instalments, first due date (null: the form's default)
  // and the due dates and amounts the receivables must get.
  const cases = [
    {
      numero: '0203/2026',
      codigo: 4,
      total: '1005.00',
      parcelas: 1,
      first: null as string | null,
      due: [plusDays(localToday(), 28)],
      amounts: ['1005.00'],
    },
    {
      numero: '0204/2026',
      codigo: 5,
      total: '1125.00',
      parcelas: 7,
      first: '2027-01-31',
      // Months without a 31st fall on their last day; the last instalment takes the odd cents.
      due: [
        '2027-01-31', '2027-02-28', '2027-03-31', '2027-04-30', '2027-05-31', '2027-06-30',
        '2027-07-31'
      ],
      amounts: ['160.71', '160.71', '160.71', '160.71', '160.71', '160.71', '160.74'],
    },
  ];
  for (const c of cases) {
    test(
        `request ${c.numero} billed in ${
            c.parcelas} instalment(s): billing, flag and receivables saved as one`,
        async () => {
          const [req] = await server.sql(
              `select valor_total, solicit_cliente, financeiro from solicitacao_ensaio where codigo = ${
                  c.codigo}`);
          assert.equal(String(req.VALOR_TOTAL), c.total);
          assert.equal(req.FINANCEIRO, 'NÃO');
          await openBilling(c.numero);
          const nfse = `2026/9${c.codigo}`;
          await page.locator('input[name="NUMERO_NFSE"]').fill(nfse);
          await page.locator('input[name="PARCELAS"]').fill(String(c.parcelas));
          if (c.first) await page.locator('input[name="VENCIMENTO_BOLETO"]').fill(c.first);
          // The plan on screen is what will be saved.
          const plan = page.locator('table.plan tbody tr');
          await assert.doesNotReject(page.waitForFunction(
              (n) => document.querySelectorAll('table.plan tbody tr').length === n, c.parcelas));
          assert.match(
              (await plan.last().textContent()) ?? '', new RegExp(br(c.due[c.due.length - 1])));
          if (c.parcelas > 1) await shot('billing');
          await page.getByRole('button', {name: 'Faturar'}).click();
          await page.getByRole('status')
              .filter({hasText: `Solicitação ${c.numero} faturada`})
              .waitFor();

          const bills = await server.sql(
              `select cod_cliente, valor, vencimento_boleto, numero_nfse from faturamento where cod_solicitacao = ${
                  c.codigo}`);
          assert.deepEqual(bills, [{
                             COD_CLIENTE: req.SOLICIT_CLIENTE,
                             VALOR: c.total,
                             VENCIMENTO_BOLETO: c.due[0],
                             NUMERO_NFSE: nfse
                           }]);
          const [flag] = await server.sql(
              `select financeiro from solicitacao_ensaio where codigo = ${c.codigo}`);
          assert.equal(flag.FINANCEIRO, 'SIM');
          const rec = await server.sql(
              `select data_vencimento, valor_parcela, situacao, id_cliente from contas_receber where numero_nfse = '${
                  nfse}' order by data_vencimento`);
          assert.deepEqual(rec.map((r) => r.DATA_VENCIMENTO), c.due);
          assert.deepEqual(rec.map((r) => r.VALOR_PARCELA), c.amounts);
          assert.ok(
              rec.every((r) => r.SITUACAO === 'EM ABERTO' && r.ID_CLIENTE === req.SOLICIT_CLIENTE));
          // The billed request leaves the list of those to bill.
          assert.equal(
              await page.locator('[aria-label="Solicitações a faturar"] tbody tr')
                  .filter({hasText: c.numero})
                  .count(),
              0);

          // Its receivables are listed with their due dates and amounts.
          await page.goto(`${server.url}/#/contas-receber`);
          await page.locator('form.search input[name="de"]').fill(c.due[0]);
          await page.locator('form.search input[name="ate"]').fill(c.due[c.due.length - 1]);
          await page.getByRole('button', {name: 'Pesquisar'}).click();
          const listed =
              page.locator('[aria-label="Contas a receber"] tbody tr').filter({hasText: nfse});
          await page.waitForFunction(
              (n) =>
                  document.querySelectorAll('[aria-label="Contas a receber"] tbody tr').length >= n,
              c.parcelas);
          assert.equal(await listed.count(), c.parcelas);
          for (const [i, due] of c.due.entries()) {
            const t = (await listed.nth(i).textContent()) ?? '';
            assert.ok(t.includes(br(due)) && t.includes(brMoney(c.amounts[i])), t);
          }
        });
  }

  test(
      'a request billed meanwhile by someone else is not billed twice, and nothing is kept',
      async () => {
        await openBilling('0205/2026');
        const before = await server.sql('select count(*) as n from contas_receber');
        await server.tcp('TProviderPesquisaGlobal.AS_Execute', {
          ProviderName: 'DS_ProviderGlobal',
          CommandText: 'update solicitacao_ensaio set financeiro = \'SIM\' where codigo = 6',
        });
        await page.getByRole('button', {name: 'Faturar'}).click();
        await page.getByRole('alert').filter({hasText: 'Nada foi salvo'}).waitFor();
        assert.deepEqual(
            await server.sql('select codigo from faturamento where cod_solicitacao = 6'), []);
        assert.deepEqual(await server.sql('select count(*) as n from contas_receber'), before);
      });
});

describe('receivables', () => {
  test('overdue instalments are marked; a payment registered clears the mark', async () => {
    const on = localToday();
    await page.goto(`${server.url}/#/contas-receber`);
    const rows = page.locator('[aria-label="Contas a receber"] tbody tr');
    await rows.filter({hasText: 'Parcela 2/2'}).first().waitFor();
    const shown = await page.$$eval(
        '[aria-label="Contas a receber"] tbody tr',
        (trs) => trs.map(
            (tr) => (
                {obs: tr.children[7]?.textContent ?? '', late: tr.classList.contains('overdue')})));
    const all =
        await server.sql('select observacao, data_vencimento, data_pagamento from contas_receber');
    assert.equal(shown.length, all.length);
    for (const r of all) {
      const late = !r.DATA_PAGAMENTO && String(r.DATA_VENCIMENTO) < on;
      assert.deepEqual(
          shown.filter((s) => s.obs === String(r.OBSERVACAO)).map((s) => s.late), [late],
          String(r.OBSERVACAO));
    }
    await shot('receivables');
    const target = rows.filter({hasText: 'síndico informou'});
    await target.click();
    await page.locator('section.pay input[name="DATA_PAGAMENTO"]').fill(on);
    await page.getByRole('button', {name: 'Registrar pagamento'}).click();
    await page.getByRole('status').filter({hasText: 'Pagamento de'}).waitFor();
    const [paid] = await server.sql(
        'select data_pagamento, situacao from contas_receber where observacao starting with \'Parcela 1/2; síndico\'');
    assert.deepEqual(paid, {DATA_PAGAMENTO: on, SITUACAO: 'PAGO'});
    assert.ok(!((await target.getAttribute('class')) ?? '').includes('overdue'));
  });
});

describe('dispatch', () => {
  test(
      'the team out in the field, its equipment and request; its return recorded on all of them at once',
      async () => {
        await page.goto(`${server.url}/#/expedicao`);
        const list = page.locator('[aria-label="Expedições"] tbody tr');
        await list.filter({hasText: '0204/2026'}).click();
        const items = page.locator('[aria-label="Equipamentos da expedição"] tbody tr');
        await items.filter({hasText: 'Bomba peristáltica'}).waitFor();
        const expected = await server.sql(
            'select p.objeto from expedicao_patrimonio e join patrimonio p on p.codigo = e.patrimonio where e.expedicao_saida = 3');
        assert.equal(await items.count(), expected.length);
        for (const e of expected)
          assert.equal(
              await items.filter({hasText: String(e.OBJETO)}).count(), 1, String(e.OBJETO));
        assert.match(
            (await page.locator('[aria-label="Solicitação atendida"]').textContent()) ?? '',
            /Posto Estrela do Sul/);
        await shot('dispatch');
        await page.getByRole('button', {name: 'Registrar retorno'}).click();
        await page.getByRole('status').filter({hasText: 'Retorno da expedição'}).waitFor();
        const [d] =
            await server.sql('select status, dataretorno from expedicao_saida where codigo = 3');
        assert.equal(d.STATUS, false);
        assert.ok(d.DATARETORNO);
        const back = await server.sql(
            'select data_entrada from expedicao_patrimonio where expedicao_saida = 3');
        assert.ok(back.every((b) => b.DATA_ENTRADA === d.DATARETORNO), JSON.stringify(back));
        assert.equal(await list.filter({hasText: '0204/2026'}).count(), 0);
      });
});
