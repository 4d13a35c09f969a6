// The real server for the browser tests: the built executable and its web/ copied into a fresh
// folder, a fresh embedded database made from db/schema.sql and the demo data, free loopback ports.
import {spawn, execFileSync, type ChildProcess} from 'node:child_process';
import {cpSync, mkdtempSync, rmSync, writeFileSync, mkdirSync, readFileSync} from 'node:fs';
import {createServer, connect} from 'node:net';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';

export const ROOT = resolve(import.meta.dirname, '../..');
export const BUILD = process.env.BUILD_DIR ?? join(ROOT, 'build');

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as {port: number}).port;
      s.close(() => ok(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class Server {
  tcpPort = 0;
  webPort = 0;
  private proc: ChildProcess|null = null;
  private output = '';
  readonly dir = mkdtempSync(join(tmpdir(), 'orvalis-webclient-'));
  readonly backups = join(this.dir, 'backup');

  get url(): string {
    return `http://127.0.0.1:${this.webPort}`;
  }

  async start(): Promise<void> {
    const exe = join(this.dir, 'OrvalisServidor');
    cpSync(process.env.ORVALIS_SERVER ?? join(BUILD, 'service', 'OrvalisServidor'), exe);
    cpSync(join(BUILD, 'service', 'web'), join(this.dir, 'web'), {recursive: true});
    const db = join(this.dir, 'test.fdb');
    execFileSync(
        join(ROOT, 'db', 'create-database'), ['--demo', db], {stdio: 'pipe', timeout: 120_000});
    this.tcpPort = await freePort();
    this.webPort = await freePort();
    writeFileSync(
        join(this.dir, 'ServerConfig.ini'),
        `[CONFIGURACAO]\nDataBase=${db}\nUserName=SYSDBA\nPassword=masterkey\nProtocol=TCPIP\n` +
            `HostName=127.0.0.1\nPort=3050\n\n[WEB]\nPort=${this.webPort}\nAddress=127.0.0.1\n` +
            // Backups on demand only, so that none starts by itself during a test.
            `\n[BACKUP]\nFolder=${this.backups}\nTime=\nKeep=3\n`,
    );
    mkdirSync(join(this.dir, 'screens'), {recursive: true});
    this.proc = spawn(exe, ['--port', String(this.tcpPort), '--web-port', String(this.webPort)], {
      cwd: this.dir,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.proc.stdout!.on('data', (d) => (this.output += d));
    this.proc.stderr!.on('data', (d) => (this.output += d));
    for (let i = 0; i < 200; i++) {
      if (this.proc.exitCode !== null) break;
      try {
        const r = await fetch(`${this.url}/healthz`);
        if (r.ok) return;
      } catch {
        /* not listening yet */
      }
      await sleep(100);
    }
    throw new Error(`server did not start:\n${this.output}\n${this.log()}`);
  }

  log(): string {
    try {
      return readFileSync(join(this.dir, 'ServerLog.log'), 'latin1');
    } catch {
      return '';
    }
  }

  async stop(): Promise<void> {
    const p = this.proc;
    if (p && p.exitCode === null) {
      p.kill('SIGTERM');
      for (let i = 0; i < 100 && p.exitCode === null; i++) await sleep(100);
      if (p.exitCode === null) p.kill('SIGKILL');
    }
    rmSync(this.dir, {recursive: true, force: true});
  }

  // One request on the TCP face, which has no login: the tests' own view of the database.
  tcp<T = any>(method: string, params: unknown, timeoutMs = 30_000): Promise<T> {
    return new Promise((ok, fail) => {
      const sock = connect(this.tcpPort, '127.0.0.1');
      let buf = '';
      const timer = setTimeout(() => {
        sock.destroy();
        fail(new Error(`${method}: no answer`));
      }, timeoutMs);
      sock.on('error', (e) => {
        clearTimeout(timer);
        fail(e);
      });
      sock.on('data', (d) => {
        buf += d.toString('utf8');
        const nl = buf.indexOf('\n');
        if (nl < 0) return;
        clearTimeout(timer);
        sock.end();
        const msg = JSON.parse(buf.slice(0, nl));
        if (msg.error)
          fail(new Error(`${method}: ${msg.error.message}`));
        else
          ok(msg.result);
      });
      sock.write(JSON.stringify({jsonrpc: '2.0', id: 1, method, params}) + '\n');
    });
  }

  // Rows of a free query as objects by column name.
  async sql(text: string): Promise<Record<string, unknown>[]> {
    const r = await this.tcp('TProviderPesquisaGlobal.AS_GetRecords', {
      ProviderName: 'DS_ProviderGlobal',
      Count: -1,
      Options: ['MetaData'],
      CommandText: text,
    });
    const names: string[] = r.Data.Metadata.Fields.map((f: {Name: string}) => f.Name);
    return r.Data.Rows.map(
        (row: unknown[]) => Object.fromEntries(names.map((n, i) => [n, row[i]])));
  }
}
