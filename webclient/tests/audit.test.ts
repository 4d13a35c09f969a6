// The row history of the side form against the real server on a fresh demo database: a change
// saved in the browser shows up as the row's newest entry, with who and what before and after.
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {chromium, type Browser} from 'playwright-core';
import {Server} from './harness';

const server = new Server();
let browser: Browser;

before(async () => {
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

test('a saved edit appears in the row\'s history with the user, the kind and the values', async () => {
  const ctx = await browser.newContext({locale: 'pt-BR', viewport: {width: 1366, height: 768}});
  const page = await ctx.newPage();
  page.setDefaultTimeout(20_000);
  await page.goto(server.url + '/');
  await page.locator('input[name="user"]').fill('admin');
  await page.locator('input[name="password"]').fill('admin');
  await page.getByRole('button', {name: 'Entrar'}).click();
  await page.locator('.home h2').waitFor({timeout: 70_000});
  await page.goto(server.url + '/#/r/TProviderCliente');
  await page.locator('input[name="CONSULTA"]').waitFor();
  await page.getByRole('button', {name: 'Pesquisar'}).click();
  await page.waitForFunction(
      () => /registro/.test(document.querySelector('[data-testid="status"]')?.textContent ?? ''));
  await page.locator('.tabulator-row').first().locator('.tabulator-cell').first().click();
  const history = page.locator('aside.side section.history');
  await history.waitFor();
  const input = page.locator('aside.side [name="CONTATO"]');
  const before = await input.inputValue();
  await input.fill('Contato Auditado');
  await input.blur();
  await page.getByRole('button', {name: /^Salvar/}).click();
  await page.locator('.pending').waitFor({state: 'detached'});
  // The form keeps the row it showed; the history is read again on demand.
  await history.getByRole('button', {name: 'Atualizar histórico'}).click();
  const newest = history.locator('ol > li').first();
  await newest.filter({hasText: 'Contato Auditado'}).waitFor().catch(async (e) => {
    const audit = await server.sql('select CLASSE, TABELA, CHAVE, USUARIO from AUDITORIA');
    throw new Error(`${e}\nhistory: ${await history.textContent()}\naudit: ${JSON.stringify(audit)}`);
  });
  const text = (await newest.textContent()) ?? '';
  assert.match(text, /^Alteração \d{2}\/\d{2}\/\d{4} \d{2}:\d{2} — admin/);
  assert.ok(text.includes(`${before || '(vazio)'} → Contato Auditado`), text);
});
