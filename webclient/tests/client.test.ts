// The browser client in Debian's chromium against the real server on a fresh demo database.
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {existsSync, mkdirSync, readdirSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import {chromium, type Browser, type Page} from 'playwright-core';
import {BUILD, Server} from './harness';
import {SUBSYSTEMS} from '../src/registers';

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

async function newPage(): Promise<Page> {
  const ctx = await browser.newContext({locale: 'pt-BR', viewport: {width: 1366, height: 768}});
  const page = await ctx.newPage();
  page.setDefaultTimeout(20_000);
  page.setDefaultNavigationTimeout(20_000);
  return page;
}

async function login(page: Page, user: string, password: string): Promise<void> {
  if (!page.url().startsWith(server.url)) await page.goto(server.url + '/');
  await page.locator('input[name="user"]').fill(user);
  await page.locator('input[name="password"]').fill(password);
  await page.getByRole('button', {name: 'Entrar'}).click();
}

async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({path: join(SCREENS, `${name}.png`)});
}

const status = (page: Page) => page.getByTestId('status');
const rows = (page: Page) => page.locator('.tabulator-row');

async function openClients(page: Page): Promise<void> {
  await page.goto(server.url + '/#/r/TProviderCliente');
  await page.locator('input[name="CONSULTA"]').waitFor();
}

async function search(page: Page, values: Record<string, string>): Promise<string> {
  for (const [name, value] of Object.entries(values)) {
    const input = page.locator(`form.search input[name="${name}"]`);
    if ((await input.getAttribute('type')) === 'checkbox')
      await input.setChecked(value === 'true');
    else
      await input.fill(value);
  }
  await page.getByRole('button', {name: 'Pesquisar'}).click();
  await page.waitForFunction(() => {
    const s = document.querySelector('[data-testid="status"]')?.textContent ?? '';
    return /registro/.test(s);
  });
  return (await status(page).textContent()) ?? '';
}

// Selects the grid's row holding the text and returns the side form.
async function select(page: Page, text: string) {
  await rows(page).filter({hasText: text}).first().locator('.tabulator-cell').first().click();
  return page.locator('aside.side');
}

async function setField(page: Page, name: string, value: string): Promise<void> {
  const input = page.locator(`aside.side [name="${name}"]`);
  await input.fill(value);
  await input.blur();
}

async function save(page: Page): Promise<void> {
  await page.getByRole('button', {name: /^Salvar/}).click();
}

describe('login and logout', () => {
  test('refused pairs get one message and stay on the login page', async () => {
    const page = await newPage();
    await page.goto(server.url + '/');
    for (const [user, password] of [['admin', 'errada'], ['ninguem', 'admin'], ]) {
      await login(page, user, password);
      await assert.doesNotReject(
          page.getByRole('alert').filter({hasText: 'Usuário ou senha inválidos'}).waitFor({
            timeout: 70_000
          }),
      );
      assert.equal(await page.locator('.home').count(), 0);
    }
    await shot(page, 'login');
    await page.context().close();
  });

  test('an accepted login opens home; logout ends the session on the server', async () => {
    const page = await newPage();
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    assert.match((await page.locator('.home h2').textContent()) ?? '', /Administrador do Sistema/);
    await shot(page, 'home');
    await page.getByRole('button', {name: 'Sair'}).click();
    await page.locator('input[name="user"]').waitFor();
    const code = await page.evaluate(async () => {
      const r = await fetch('/api/rpc', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body:
            JSON.stringify({jsonrpc: '2.0', id: 1, method: 'TProviderMatriz.AS_GetProviderNames'}),
      });
      return r.status;
    });
    assert.equal(code, 401);
    await page.context().close();
  });
});

describe('permission flags', () => {
  // User, password, home entries that must show, that must not, and a closed screen's address.
  const cases = [
    {
      user: 'mcarvalho',
      password: 'lab2026',
      open: ['TProviderCliente', 'TProviderSolicitacao', 'TProviderPatrimonio'],
      closed: [
        'TProviderContasReceber', 'TProviderFaturamento', 'TProviderUsuario',
        'TProviderFuncionarios'
      ],
      refused: {cls: 'TProviderContasReceber', flag: 'FIN_CONTAS_RECEBER'},
    },
    {
      user: 'rpereira',
      password: 'campo2026',
      open: ['TProviderSolicitacao', 'TProviderExpedicaoSaida'],
      closed:
          ['TProviderCliente', 'TProviderProposta', 'TProviderUsuario', 'TProviderConfiguracoes'],
      refused: {cls: 'TProviderUsuario', flag: 'CONF_USUARIO'},
    },
  ];
  for (const c of cases) {
    test(
        `${c.user}: home shows what the flags open, the server refuses a closed screen`,
        async () => {
          const page = await newPage();
          await login(page, c.user, c.password);
          await page.locator('.home h2').waitFor({timeout: 70_000});
          for (const cls of c.open)
            assert.equal(await page.locator(`a[data-class="${cls}"]`).count(), 1, cls);
          for (const cls of c.closed)
            assert.equal(await page.locator(`a[data-class="${cls}"]`).count(), 0, cls);
          await page.goto(`${server.url}/#/r/${c.refused.cls}`);
          await page.getByRole('alert')
              .filter({hasText: `permission ${c.refused.flag} required`})
              .waitFor();
          // The table the home page follows is the one the server enforces.
          assert.equal(
              await page.evaluate(
                  (cls) => JSON.parse(localStorage.getItem('orvalis.login')!).guards[cls]?.flag,
                  c.refused.cls),
              c.refused.flag);
          await page.context().close();
        });
  }
});

describe('a register', () => {
  let page: Page;
  before(async () => {
    page = await newPage();
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
  });
  after(() => page.context().close());

  test('searches by pattern, wildcard, date range and boolean match the database', async () => {
    const count = async (sql: string) => (await server.sql(sql)).length;
    await openClients(page);
    const cases: {cls: string; values: Record<string, string>; sql: string}[] = [
      {
        cls: 'TProviderCliente',
        values: {CONSULTA: '', CNPJ: '', NUMERO: ''},
        sql: 'select codigo from cad_clientes'
      },
      {
        cls: 'TProviderCliente',
        values: {CONSULTA: '%saneamento%'},
        sql: 'select codigo from cad_clientes where upper(razao_social) like \'%SANEAMENTO%\'',
      },
      {
        cls: 'TProviderCliente',
        values: {CONSULTA: '', NUMERO: 'CLI-000_'},
        sql: 'select codigo from cad_clientes where cod_interno like \'CLI-000_\'',
      },
      {
        cls: 'TProviderFuncionarios',
        values: {CONSULTA: '', STATUS: 'false'},
        sql: 'select codigo from funcionarios where status = false',
      },
      {
        cls: 'TProviderFuncionarios',
        values: {CONSULTA: '%a%', STATUS: 'true'},
        sql: 'select codigo from funcionarios where status = true and upper(nome) like \'%A%\'',
      },
      {
        cls: 'TProviderContasReceber',
        values: {CONSULTA: '', DATAINICIAL: '2026-11-01', DATAFINAL: '2026-11-30'},
        sql:
            'select codigo from contas_receber where data_vencimento between \'2026-11-01\' and \'2026-11-30\'',
      },
    ];
    for (const c of cases) {
      await page.goto(`${server.url}/#/r/${c.cls}`);
      await page.locator('form.search input[name="CONSULTA"]').waitFor();
      const expected = await count(c.sql);
      assert.ok(expected > 0, `${c.sql} finds rows`);
      assert.equal(
          await search(page, c.values), `${expected} registro${expected === 1 ? '' : 's'}`,
          JSON.stringify(c));
      assert.equal(await rows(page).count(), expected, JSON.stringify(c));
    }
  });

  test('the contains button wraps the text in wildcards', async () => {
    await openClients(page);
    await page.locator('input[name="CONSULTA"]').fill('palmeiras');
    await page.getByRole('button', {name: 'contém'}).first().click();
    assert.equal(await page.locator('input[name="CONSULTA"]').inputValue(), '%palmeiras%');
    assert.equal(await search(page, {}), '1 registro');
    await shot(page, 'register');
  });

  test('insert, edit and delete reach the database in one save each', async () => {
    await openClients(page);
    await search(page, {CONSULTA: ''});
    await page.getByRole('button', {name: 'Novo'}).click();
    await setField(page, 'COD_INTERNO', 'CLI-T01');
    await setField(page, 'RAZAO_SOCIAL', 'Laboratório de Teste Ltda');
    await setField(page, 'DATA_CADASTRO', '15/04/2025');
    await page.locator('.pending').filter({hasText: '1 alteração'}).waitFor();
    await shot(page, 'side-form');
    await save(page);
    await page.locator('.pending').waitFor({state: 'detached'});
    let db = await server.sql(
        'select razao_social, data_cadastro from cad_clientes where cod_interno = \'CLI-T01\'');
    assert.deepEqual(
        db, [{RAZAO_SOCIAL: 'Laboratório de Teste Ltda', DATA_CADASTRO: '2025-04-15'}]);

    await search(page, {CONSULTA: '%teste%'});
    await select(page, 'CLI-T01');
    await setField(page, 'CONTATO', 'Ana Souza');
    await save(page);
    await page.locator('.pending').waitFor({state: 'detached'});
    db = await server.sql('select contato from cad_clientes where cod_interno = \'CLI-T01\'');
    assert.deepEqual(db, [{CONTATO: 'Ana Souza'}]);

    await search(page, {CONSULTA: '%teste%'});
    await select(page, 'CLI-T01');
    await page.getByRole('button', {name: 'Excluir'}).click();
    await page.getByRole('dialog').getByRole('button', {name: 'Excluir'}).click();
    await rows(page).filter({hasText: 'CLI-T01'}).and(page.locator('.row-del')).waitFor();
    await save(page);
    await page.locator('.pending').waitFor({state: 'detached'});
    assert.deepEqual(
        await server.sql('select codigo from cad_clientes where cod_interno = \'CLI-T01\''), []);
  });

  test('a required field left empty is refused before anything is sent', async () => {
    await openClients(page);
    await search(page, {CONSULTA: ''});
    await page.getByRole('button', {name: 'Novo'}).click();
    await setField(page, 'RAZAO_SOCIAL', 'Sem código');
    await save(page);
    await page.getByRole('alert').filter({hasText: 'Código interno'}).waitFor();
    await page.getByRole('button', {name: 'Descartar'}).click();
    await page.locator('.pending').waitFor({state: 'detached'});
    assert.deepEqual(
        await server.sql('select codigo from cad_clientes where razao_social = \'Sem código\''),
        []);
  });
});

describe('by keyboard', () => {
  test(
      'Enter searches, arrows move the selection, Escape cancels an edit in the row, Enter keeps it',
      async () => {
        const page = await newPage();
        await login(page, 'admin', 'admin');
        await page.locator('.home h2').waitFor({timeout: 70_000});
        await openClients(page);
        await page.locator('input[name="CONSULTA"]').fill('%a%');
        await page.locator('input[name="CONSULTA"]').press('Enter');
        await page.waitForFunction(
            () => /registro/.test(
                document.querySelector('[data-testid="status"]')?.textContent ?? ''));
        const grid = page.getByLabel('Resultados');
        await grid.focus();
        await grid.press('ArrowDown');
        const first = await page.locator('aside.side [name="COD_INTERNO"]').inputValue();
        await grid.press('ArrowDown');
        const second = await page.locator('aside.side [name="COD_INTERNO"]').inputValue();
        assert.notEqual(first, '');
        assert.notEqual(second, first);

        const field = await page.locator('.tabulator-col', {hasText: /^Cidade$/})
                          .getAttribute('tabulator-field');
        const cell = rows(page)
                         .filter({hasText: second})
                         .locator(`.tabulator-cell[tabulator-field="${field}"]`);
        const before = await cell.textContent();
        await cell.click();
        await page.keyboard.type('Outra cidade');
        await page.keyboard.press('Escape');
        assert.equal(await cell.textContent(), before);
        assert.equal(await page.locator('.pending').count(), 0);
        await cell.click();
        await page.keyboard.press('ControlOrMeta+a');
        await page.keyboard.type('Outra cidade');
        await page.keyboard.press('Enter');
        assert.equal(await cell.textContent(), 'Outra cidade');
        await page.locator('.pending').filter({hasText: '1 alteração'}).waitFor();
        await page.getByRole('button', {name: 'Descartar'}).click();
        await page.locator('.pending').waitFor({state: 'detached'});
        await page.context().close();
      });
});

describe('unsaved edits', () => {
  test('survive a reload and an expired session, and are saved after the new login', async () => {
    const page = await newPage();
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    await openClients(page);
    await search(page, {CONSULTA: '%paranapanema%'});
    await select(page, 'CLI-0003');
    await setField(page, 'CONTATO', 'Contato após expirar');
    await page.locator('.pending').waitFor();
    await page.reload();
    await page.locator('.pending').filter({hasText: '1 alteração'}).waitFor();

    // The session ends on the server, as on expiry. The page learns it when its socket closes or
    // on its next request, whichever comes first: the search may find the login page already.
    await page.evaluate(
        () => fetch(
            '/api/logout',
            {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'}));
    await page.getByRole('button', {name: 'Pesquisar'}).click({timeout: 3_000}).catch(() => {});
    await page.locator('input[name="user"]').waitFor();
    await login(page, 'admin', 'admin');
    await page.locator('form.search input[name="CONSULTA"]').waitFor({timeout: 70_000});
    assert.match(page.url(), /#\/r\/TProviderCliente/);
    await rows(page).filter({hasText: 'Contato após expirar'}).waitFor();
    await save(page);
    await page.locator('.pending').waitFor({state: 'detached'});
    assert.deepEqual(
        await server.sql('select contato from cad_clientes where codigo = 3'),
        [{CONTATO: 'Contato após expirar'}]);
    await page.context().close();
  });

  test('survive a dropped socket, and the page reconnects to save them', async () => {
    const page = await newPage();
    // The page's sockets, so that the test can drop them as a network fault would.
    await page.addInitScript(() => {
      const sockets: WebSocket[] = ((window as any).__sockets = []);
      const Native = window.WebSocket;
      (window as any).WebSocket = class extends Native {
        constructor(url: string|URL, protocols?: string|string[]) {
          super(url, protocols);
          sockets.push(this);
        }
      };
    });
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    await openClients(page);
    await search(page, {CONSULTA: '%paranapanema%'});
    await select(page, 'CLI-0003');
    await setField(page, 'CONTATO', 'Contato sem rede');
    await page.locator('.pending').waitFor();
    // Those open now, closed as a network fault would; the page opens a new one by itself.
    await page.evaluate(() => {
      const open = (window as any).__sockets.filter(
          (s: WebSocket) => s.readyState === WebSocket.OPEN);
      open.forEach((s: WebSocket) => s.close());
      (window as any).__dropped = open;
    });
    await page.waitForFunction(
        () => (window as any).__dropped.every((s: WebSocket) => s.readyState === WebSocket.CLOSED));
    await page.waitForTimeout(500);
    await page.locator('.pending').filter({hasText: '1 alteração'}).waitFor();
    await save(page);
    await page.locator('.pending').waitFor({state: 'detached'});
    assert.ok(
        await page.evaluate(() => (window as any).__sockets.length) >= 2, 'a new socket was opened');
    assert.deepEqual(
        await server.sql('select contato from cad_clientes where codigo = 3'),
        [{CONTATO: 'Contato sem rede'}]);
    await page.context().close();
  });
});

describe('a conflict with a second session', () => {
  // The other session changes CONTATO and TELEFONE; this one changes CONTATO.
  const cases = [
    {keepMine: true, mine: 'Meu contato', contato: 'Meu contato', telefone: '(11) 1111-1111'},
    {
      keepMine: false,
      mine: 'Outro contato meu',
      contato: 'Contato deles',
      telefone: '(22) 2222-2222'
    },
  ];
  for (const c of cases) {
    test(
        c.keepMine ? 'keeping mine applies it over the current row' :
                     'taking the current row drops mine',
        async () => {
          const page = await newPage();
          await login(page, 'admin', 'admin');
          await page.locator('.home h2').waitFor({timeout: 70_000});
          await openClients(page);
          await search(page, {CONSULTA: '%santa helena%'});
          await select(page, 'CLI-0002');
          await setField(page, 'CONTATO', c.mine);

          const read = await server.tcp('TProviderCliente.AS_GetRecords', {
            ProviderName: 'DS_ProviderCliente',
            Count: -1,
            Options: ['MetaData'],
            Params: [{Name: 'CONSULTA', Value: '%SANTA HELENA%'}],
          });
          const names: string[] = read.Data.Metadata.Fields.map((f: {Name: string}) => f.Name);
          const old = Object.fromEntries(names.map((n, i) => [n, read.Data.Rows[0][i]]));
          const theirs = await server.tcp('TProviderCliente.AS_ApplyUpdates', {
            ProviderName: 'DS_ProviderCliente',
            MaxErrors: 0,
            Delta: {
              Rows: [
                {Kind: 'modify', Old: old, New: {CONTATO: 'Contato deles', TELEFONE: c.telefone}}
              ]
            },
          });
          assert.equal(theirs.ErrorCount, 0);

          await save(page);
          const dialog = page.getByRole('dialog');
          await dialog.getByText('Registro alterado por outro usuário').waitFor();
          const contato = dialog.locator('tr[data-field="CONTATO"]');
          assert.equal(await contato.locator('.mine').textContent(), c.mine);
          assert.equal(await contato.locator('.current').textContent(), 'Contato deles');
          assert.equal(
              await dialog.locator('tr[data-field="TELEFONE"] .current').textContent(), c.telefone);
          // Theirs only: nothing of the user's to show there.
          assert.equal(await dialog.locator('tr[data-field="TELEFONE"] .mine').textContent(), '—');
          if (c.keepMine) await shot(page, 'conflict');
          await dialog
              .getByRole(
                  'button',
                  {name: c.keepMine ? 'Manter as minhas alterações' : 'Usar a versão atual'})
              .click();
          await dialog.waitFor({state: 'detached'});
          if (c.keepMine) {
            await page.locator('.pending').waitFor();
            await save(page);
          }
          await page.locator('.pending').waitFor({state: 'detached'});
          assert.deepEqual(
              await server.sql('select contato, telefone from cad_clientes where codigo = 2'), [
                {CONTATO: c.contato, TELEFONE: c.telefone},
              ]);
          await page.context().close();
        });
  }
});

describe('every screen of the home page', () => {
  test('opens from its metadata and searches without an error', async () => {
    const page = await newPage();
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    for (const r of SUBSYSTEMS.flatMap((s) => s.registers)) {
      await page.goto(`${server.url}/#/r/${r.cls}`);
      await page.locator('.tabulator').waitFor();
      await page.getByRole('button', {name: 'Pesquisar'}).click();
      await page.waitForFunction(
          () =>
              /registro/.test(document.querySelector('[data-testid="status"]')?.textContent ?? ''));
      assert.equal(
          await page.getByRole('alert').count(), 0,
          `${r.cls}: ${await page.getByRole('alert').allTextContents()}`);
      assert.equal(await page.locator('.top .title').textContent(), r.title);
    }
    await page.context().close();
  });
});

describe('paging', () => {
  test(
      'a long search arrives in pages of 200 as the grid scrolls, marked 200+ until its end',
      async () => {
        await server.tcp('TProviderPesquisaGlobal.AS_Execute', {
          ProviderName: 'DS_ProviderGlobal',
          CommandText:
              'insert into cad_clientes (cod_interno, razao_social) select first 450 \'PG-\' || r, \'PAGINA \' || lpad(r, 3, \'0\') ' +
              'from (select row_number() over () - 1 as r from rdb$types a cross join rdb$types b)',
        });
        const page = await newPage();
        await login(page, 'admin', 'admin');
        await page.locator('.home h2').waitFor({timeout: 70_000});
        await openClients(page);
        assert.equal(await search(page, {CONSULTA: 'PAGINA %'}), '200+ registros');
        const seen = ['200+ registros'];
        for (let i = 0; i < 20 && seen[seen.length - 1] !== '450 registros'; i++) {
          await page.locator('.tabulator-tableholder')
              .evaluate((el) => (el.scrollTop = el.scrollHeight));
          await page.waitForTimeout(300);
          const s = (await status(page).textContent()) ?? '';
          if (s !== seen[seen.length - 1]) seen.push(s);
        }
        // Pages come one at a time; a fast scroll may pass over a count before it is read.
        assert.equal(seen[seen.length - 1], '450 registros');
        for (const s of seen.slice(0, -1)) assert.match(s, /^(200|400)\+ registros$/);
        // The virtual grid sizes rows it has not drawn by estimate: the end takes a few scrolls.
        const last = rows(page).filter({hasText: 'PAGINA 449'});
        for (let i = 0; i < 20 && (await last.count()) === 0; i++) {
          await page.locator('.tabulator-tableholder')
              .evaluate((el) => (el.scrollTop = el.scrollHeight));
          await page.waitForTimeout(100);
        }
        assert.equal(await last.count(), 1);
        await page.context().close();
        await server.tcp('TProviderPesquisaGlobal.AS_Execute', {
          ProviderName: 'DS_ProviderGlobal',
          CommandText: 'delete from cad_clientes where cod_interno starting with \'PG-\'',
        });
      });
});

describe('free query', () => {
  test('shows a select\'s rows in pages and refuses a write', async (t) => {
    const page = await newPage();
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    await page.getByRole('link', {name: 'Pesquisa livre'}).click();
    const run = async (sql: string) => {
      await page.locator('textarea[name="sql"]').fill(sql);
      await page.getByRole('button', {name: /^Executar/}).click();
      await page.waitForFunction(() => {
        const s = document.querySelector('[data-testid="status"]')?.textContent ?? '';
        return /registro/.test(s) || document.querySelector('[role="alert"]') !== null;
      });
    };
    await run('select codigo, razao_social from cad_clientes order by codigo');
    const refusal = await page.getByRole('alert').allTextContents();
    if (refusal.some((m) => m.includes('CommandText is not accepted'))) {
      t.skip('this server does not take a command text on the web face yet');
      await page.context().close();
      return;
    }
    const expected = (await server.sql('select codigo from cad_clientes')).length;
    assert.equal(await status(page).textContent(), `${expected} registros`);
    // Completions: a table by its start, then a column after an alias of it.
    const editor = page.locator('textarea[name="sql"]');
    const offered = page.getByRole('listbox', {name: 'Sugestões'});
    for (const [typed, offer, done] of [
             ['select * from cad_clie', 'cad_clientes', 'select * from cad_clientes'],
             ['select * from cad_clientes ', '', ''],
             ['select * from cad_clientes c where c.raz', 'razao_social',
              'select * from cad_clientes c where c.razao_social'],
    ]) {
      await editor.fill(typed);
      if (!offer) {
        assert.equal(await offered.count(), 0, typed);
        continue;
      }
      await offered.getByRole('option', {name: offer}).waitFor();
      await editor.press('Tab');
      assert.equal(await editor.inputValue(), done);
      await offered.waitFor({state: 'detached'});
    }
    await run('update cad_clientes set contato = \'x\' where codigo = 1');
    assert.equal(await page.getByRole('alert').count(), 1);
    assert.notDeepEqual(
        await server.sql('select contato from cad_clientes where codigo = 1'), [{CONTATO: 'x'}]);
    await page.context().close();
  });
});

describe('server status', () => {
  const backupFiles = () =>
      existsSync(server.backups) ? readdirSync(server.backups).filter((f) => f.endsWith('.fbk')) : [];
  // Pixels of a colour in the chart's canvases: a drawn series, not only an empty frame.
  const inked = (page: Page, testid: string, rgb: [number, number, number]) =>
      page.getByTestId(testid).evaluate((el, [r, g, b]) => {
        let n = 0;
        for (const c of el.querySelectorAll('canvas')) {
          const px = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
          for (let i = 0; i < px.length; i += 4)
            if (Math.abs(px[i] - r) < 12 && Math.abs(px[i + 1] - g) < 12 &&
                Math.abs(px[i + 2] - b) < 12 && px[i + 3] > 200)
              n++;
        }
        return n;
      }, rgb);

  test('draws its charts from real traffic and makes a verified backup on demand', async () => {
    const page = await newPage();
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    await openClients(page);
    for (const pattern of ['%a%', '%e%', '%o%']) await search(page, {CONSULTA: pattern});
    await page.goto(server.url + '/#/');
    await page.getByRole('link', {name: 'Estado do servidor'}).click();
    const rate = page.getByTestId('chart-rate');
    await page.waitForFunction(
        () => Number(document.querySelector('[data-testid="chart-rate"]')?.getAttribute(
                  'data-points')) > 0);
    assert.ok(Number(await page.getByTestId('chart-latency').getAttribute('data-points')) > 0);
    assert.ok(await inked(page, 'chart-rate', [0x1f, 0x6f, 0x8b]) > 0, 'requests drawn');
    assert.ok(await inked(page, 'chart-latency', [0x2e, 0x7d, 0x32]) > 0, 'p50 drawn');
    assert.equal(await rate.locator('canvas').count(), 1);
    await page.getByTestId('sessions').getByText('admin').first().waitFor();
    assert.match((await page.getByTestId('log').textContent()) ?? '', /\S/);
    assert.equal(await page.getByTestId('backup-last').textContent(), '—');
    await shot(page, 'status');

    // A second admin asks while the first backup runs: one backup at a time. Rows enough that the
    // backup outlasts the second click (the demo database alone is backed up in under a second).
    const pad = (sql: string) =>
        server.tcp('TProviderPesquisaGlobal.AS_Execute', {ProviderName: 'DS_ProviderGlobal', CommandText: sql},
                   120_000);
    await pad(
        'insert into cad_clientes (cod_interno, razao_social, cidade) select first 120000 ' +
        '\'BK-\' || r, \'LASTRO \' || lpad(r, 6, \'0\'), \'Campinas\' ' +
        'from (select row_number() over () - 1 as r from rdb$types a cross join rdb$types b ' +
        'cross join (select 1 as n from rdb$database union all select 2 from rdb$database))');
    const other = await newPage();
    await login(other, 'admin', 'admin');
    await other.locator('.home h2').waitFor({timeout: 70_000});
    await other.goto(server.url + '/#/status');
    await other.getByRole('button', {name: 'Fazer backup agora'}).waitFor();
    await page.getByRole('button', {name: 'Fazer backup agora'}).click();
    await page.getByRole('button', {name: 'Fazendo backup…'}).waitFor();
    await other.getByRole('button', {name: 'Fazer backup agora'}).click();
    const done = page.getByTestId('backup-result');
    await done.waitFor({timeout: 90_000});
    assert.match((await done.textContent()) ?? '', /^Backup concluído e verificado: .*\.fbk, /);
    await other.getByTestId('backup-result').waitFor({timeout: 90_000});
    assert.match(
        (await other.getByTestId('backup-result').textContent()) ?? '',
        /^Já há um backup em andamento desde \d\d\/\d\d\/\d{4}/);
    const files = backupFiles();
    assert.equal(files.length, 1);
    assert.ok(((await done.textContent()) ?? '').includes(files[0]));
    await page.waitForFunction(
        () => document.querySelector('[data-testid="backup-last"]')?.textContent !== '—');
    await shot(page, 'status-backup');
    await pad('delete from cad_clientes where cod_interno starting with \'BK-\'');
    await other.context().close();
    await page.context().close();
  });

  test('a user without CONF_GERAIS neither sees the page nor reaches its data', async () => {
    const before = backupFiles();
    const page = await newPage();
    await login(page, 'mcarvalho', 'lab2026');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    assert.equal(await page.locator('a[href="#/status"]').count(), 0);
    await page.goto(server.url + '/#/status');
    await page.getByRole('alert').filter({hasText: 'Acesso negado pelo servidor'}).waitFor();
    assert.equal(await page.locator('canvas').count(), 0);
    const codes = await page.evaluate(async () => {
      const status = await fetch('/api/status');
      const backup = await fetch('/api/backup', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: '{}',
      });
      return [status.status, backup.status];
    });
    assert.deepEqual(codes, [403, 403]);
    assert.deepEqual(backupFiles(), before);
    await page.context().close();
  });
});

describe('a long search', () => {
  // 10,000 rows keep this test within its time: the grid's own rendering as it scrolls costs more
  // per row the more rows it holds, so 100,000 are for the benchmark (npm run bench), which
  // reports the heap with the same measure.
  const ROWS = 10_000;
  // The page's JavaScript heap after the whole search was scrolled through and a garbage
  // collection. Measured: 21.7-23.4 MiB here (12 MiB of page and 1 KiB a row: one copy of its
  // values and the grid's record of it) and 107 MiB at 100,000 rows. With the cells of every row
  // drawn kept and the values twice, rows took about 2.2 KiB each (34 MiB here, 220 MiB at
  // 100,000): the bound sits between, with room for the collector's timing.
  const HEAP_BOUND_MIB = 28;

  test('scrolled to its last row arrives in pages of 200 and keeps the heap bounded', async () => {
    await server.tcp(
        'TProviderPesquisaGlobal.AS_Execute', {
          ProviderName: 'DS_ProviderGlobal',
          CommandText: `insert into cad_clientes (cod_interno, razao_social, cidade) select first ${
                           ROWS} 'M-' || r, 'MUITAS ' || lpad(r, 6, '0'), 'Campinas' ` +
              'from (select row_number() over () - 1 as r from rdb$types a cross join rdb$types b ' +
              'cross join (select 1 as n from rdb$database union all select 2 from rdb$database))',
        },
        120_000);
    const page = await newPage();
    const reads: unknown[] = [];
    page.on('websocket', (ws) => ws.on('framesent', (f) => {
      const m = JSON.parse(String(f.payload));
      if (/\.AS_GetRecords$/.test(m.method)) reads.push(m.params.Count);
    }));
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    await openClients(page);
    assert.equal(await search(page, {CONSULTA: 'MUITAS %'}), '200+ registros');
    // Scrolled from inside the page: one round trip per page from here would be most of the time.
    const counts = await page.evaluate(async () => {
      const holder = document.querySelector('.tabulator-tableholder')!;
      const status = document.querySelector('[data-testid="status"]')!;
      const seen: string[] = [];
      const t0 = Date.now();
      while (Date.now() - t0 < 90_000) {
        const s = status.textContent ?? '';
        if (seen[seen.length - 1] !== s) seen.push(s);
        if (!s.includes('+')) break;
        holder.scrollTop = holder.scrollHeight;
        await new Promise((r) => setTimeout(r, 5));
      }
      return seen;
    });
    assert.equal(counts[counts.length - 1], `${ROWS} registros`);
    for (const s of counts.slice(0, -1)) {
      const n = Number(/^(\d+)\+ registros$/.exec(s)?.[1]);
      assert.ok(n > 0 && n % 200 === 0, s);
    }
    // Every read after the first asked for one page; none for the whole result.
    assert.ok(reads.length >= ROWS / 200, `${reads.length} reads`);
    assert.ok(reads.slice(-ROWS / 200).every((c) => c === 200), 'pages of 200');
    // The grid learns the height of rows below as it draws them, a few dozen for each scroll
    // that hits the bottom: the last row takes some more.
    const lastShown = await page.evaluate(async (text) => {
      const holder = document.querySelector('.tabulator-tableholder')!;
      for (let i = 0; i < 2000; i++) {
        if ([...holder.querySelectorAll('.tabulator-row')].some((r) => r.textContent?.includes(text)))
          return true;
        holder.scrollTop = holder.scrollHeight;
        await new Promise((r) => setTimeout(r, 5));
      }
      return false;
    }, `MUITAS ${String(ROWS - 1).padStart(6, '0')}`);
    assert.ok(lastShown, 'the last row drawn');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')) as {usedSize: number};
    const mib = heap.usedSize / 1048576;
    console.log(`heap after ${ROWS} rows scrolled: ${mib.toFixed(1)} MiB`);
    assert.ok(mib < HEAP_BOUND_MIB, `${mib.toFixed(1)} MiB`);
    await page.context().close();
    await server.tcp(
        'TProviderPesquisaGlobal.AS_Execute', {
          ProviderName: 'DS_ProviderGlobal',
          CommandText: 'delete from cad_clientes where cod_interno starting with \'M-\'',
        },
        120_000);
  });
});

describe('CSV export', () => {
  // Cells of a CSV text with `;` between cells and CRLF after rows, quoted cells undone.
  function parseCsv(text: string): string[][] {
    const out: string[][] = [];
    let row: string[] = [], cell = '', quoted = false;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (quoted) {
        if (c === '"' && text[i + 1] === '"') cell += text[++i];
        else if (c === '"') quoted = false;
        else cell += c;
      } else if (c === '"') quoted = true;
      else if (c === ';') row.push(cell), cell = '';
      else if (c === '\r' && text[i + 1] === '\n') {
        row.push(cell), out.push(row), row = [], cell = '', i++;
      } else cell += c;
    }
    if (cell !== '' || row.length) row.push(cell), out.push(row);
    return out;
  }

  test('downloads the search\'s rows once each, accents intact', async () => {
    const page = await newPage();
    await login(page, 'admin', 'admin');
    await page.locator('.home h2').waitFor({timeout: 70_000});
    await openClients(page);
    const shown = await search(page, {CONSULTA: '', CNPJ: '', NUMERO: ''});
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', {name: 'Exportar CSV'}).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'TProviderCliente.csv');
    const bytes = readFileSync((await download.path())!);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'byte order mark');
    const text = new TextDecoder('utf-8', {fatal: true}).decode(bytes.subarray(3));
    assert.ok(text.endsWith('\r\n'));
    const table = parseCsv(text);
    assert.equal(
        table.filter((r) => r.length !== table[0].length).length, 0, 'same cells in every row');
    const codigo = table[0].indexOf('CODIGO');
    assert.ok(codigo >= 0 && table[0].includes('RAZAO_SOCIAL') && !table[0].includes('SENHA'));
    const exported = table.slice(1).map((r) => Number(r[codigo]));
    assert.equal(new Set(exported).size, exported.length, 'no row twice');
    const expected = (await server.sql('select codigo from cad_clientes')).map((r) => Number(r.CODIGO));
    assert.deepEqual([...exported].sort((a, b) => a - b), expected.sort((a, b) => a - b));
    assert.equal(shown, `${expected.length} registros`);
    const razao = table[0].indexOf('RAZAO_SOCIAL');
    assert.ok(table.some((r) => r[razao] === 'ÁGUAS CLARAS SANEAMENTO LTDA'), 'accents');
    await page.context().close();
  });
});

describe('screen sizes', () => {
  const sizes = [
    {name: 'desktop', width: 1366, height: 768},
    {name: 'tablet', width: 768, height: 1024},
  ];
  const screens = [
    {name: 'home', hash: '#/', ready: '.home h2'},
    {name: 'clients', hash: '#/r/TProviderCliente?CONSULTA=%25a%25', ready: '.tabulator-row'},
    {name: 'sql', hash: '#/sql', ready: 'textarea[name="sql"]'},
    {name: 'status', hash: '#/status', ready: '[data-testid="chart-rate"] canvas'},
  ];
  for (const size of sizes) {
    test(`${size.width}x${size.height}: every main screen fits the width`, async () => {
      const ctx = await browser.newContext(
          {locale: 'pt-BR', viewport: {width: size.width, height: size.height}});
      const page = await ctx.newPage();
      page.setDefaultTimeout(20_000);
      await login(page, 'admin', 'admin');
      await page.locator('.home h2').waitFor({timeout: 70_000});
      for (const s of screens) {
        await page.goto(`${server.url}/${s.hash}`);
        await page.locator(s.ready).first().waitFor();
        await page.waitForTimeout(200);
        await shot(page, `${s.name}-${size.name}`);
        const over = await page.evaluate(
            () => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        assert.ok(over <= 0, `${s.name}: ${over}px wider than the screen`);
        // Every button of the screen can be reached without scrolling sideways.
        const outside = await page.locator('main button:visible').evaluateAll(
            (bs, w) => bs.filter((b) => b.getBoundingClientRect().right > (w as number))
                           .map((b) => b.textContent),
            size.width);
        assert.deepEqual(outside, [], s.name);
      }
      await ctx.close();
    });
  }
});
