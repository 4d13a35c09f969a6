import { useEffect, useRef, useState } from "preact/hooks";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { Login } from "../session";
import { TopBar } from "./TopBar";

export interface Minute {
  minute: string;
  requests: number;
  errors: number;
  per_second: number;
  p50: number | null;
  p95: number | null;
  p99: number | null;
}

interface Session {
  face: string;
  address: string;
  user: string;
  since: string;
  last_request: string;
  modules: number | string[];
}

interface Backup {
  last_ok: number | null;
  bytes: number;
  seconds: number;
  failures: number;
  next: number | null;
}

interface Status {
  sessions: Session[];
  tcp_sessions: number;
  minutes: Minute[];
  database_attachments: number | null;
  change_sets: { applied: number; failed_rows: number };
  log: string[];
  backup?: Backup;
}

// Refresh pace of the page; the ring it draws holds a minute per point, so faster buys nothing.
const REFRESH_MS = 5000;

const dateTime = (d: Date) =>
  d.toLocaleString("pt-BR", { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit", second: "2-digit" });
const isoTime = (s: string) => (s ? dateTime(new Date(s)) : "—");
const unixTime = (s: number | null) => (s == null ? "—" : dateTime(new Date(s * 1000)));
const clock = (s: number) => new Date(s * 1000).toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit" });
const decimal = (n: number, digits: number) => n.toLocaleString("pt-BR", { minimumFractionDigits: digits, maximumFractionDigits: digits });

export function bytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${decimal(n / 1024, 1)} KiB`;
  if (n < 1024 * 1024 * 1024) return `${decimal(n / 1024 / 1024, 1)} MiB`;
  return `${decimal(n / 1024 / 1024 / 1024, 2)} GiB`;
}

// uPlot's columns from the ring: times in seconds, and null where a minute had no requests so
// the latency lines break instead of dropping to zero.
export function chartData(minutes: Minute[]) {
  const t = minutes.map((m) => Date.parse(m.minute) / 1000);
  const ms = (v: number | null) => (v == null ? null : v * 1000);
  return {
    rate: [t, minutes.map((m) => m.per_second)] as uPlot.AlignedData,
    latency: [t, minutes.map((m) => ms(m.p50)), minutes.map((m) => ms(m.p95)), minutes.map((m) => ms(m.p99))] as uPlot.AlignedData,
  };
}

function Chart({ title, series, data, testid }: { title: string; series: uPlot.Series[]; data: uPlot.AlignedData; testid: string }) {
  const el = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  useEffect(() => {
    const width = () => Math.max(280, (el.current?.clientWidth ?? 600) - 4);
    plot.current = new uPlot(
      {
        title,
        width: width(),
        height: 200,
        series: [{ label: "Hora", value: (_u, v) => (v == null ? "--" : clock(v)) }, ...series],
        scales: { x: { time: true } },
        axes: [{ values: (_u, splits) => splits.map(clock) }, { size: 60, values: (_u, splits) => splits.map((v) => decimal(v, v < 1 && v > 0 ? 2 : 0)) }],
      },
      data,
      el.current!,
    );
    const resize = () => plot.current?.setSize({ width: width(), height: 200 });
    addEventListener("resize", resize);
    return () => {
      removeEventListener("resize", resize);
      plot.current?.destroy();
      plot.current = null;
    };
  }, []);
  useEffect(() => plot.current?.setData(data), [data]);
  // Drawn values (not the empty minutes), for a reader of the page to tell a flat chart from none.
  const points = data.slice(1).reduce((n, s) => n + Array.from(s as ArrayLike<number | null>).filter((v) => v != null && v > 0).length, 0);
  return <div class="chart" ref={el} data-testid={testid} data-points={points} />;
}

function BackupPanel({ backup, onDone }: { backup: Backup; onDone: () => void }) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  async function run() {
    setBusy(true);
    setResult(null);
    try {
      const r = await fetch("/api/backup", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
      const body = await r.json().catch(() => ({}));
      if (r.status === 200)
        setResult({
          ok: true,
          text: `Backup concluído e verificado: ${body.File}, ${bytes(body.Bytes)}, ${decimal(body.Seconds, 1)} s`,
        });
      else if (r.status === 409) setResult({ ok: false, text: `Já há um backup em andamento desde ${isoTime(body.Running)}` });
      else if (r.status === 403) setResult({ ok: false, text: "Sem permissão para fazer backup (CONF_GERAIS)" });
      else setResult({ ok: false, text: `Falha no backup: ${body.Error ?? `resposta ${r.status}`}` });
    } catch {
      setResult({ ok: false, text: "Falha no backup: servidor indisponível" });
    } finally {
      setBusy(false);
      onDone();
    }
  }

  return (
    <section class="card backup" data-testid="backup">
      <h3>Backup</h3>
      <dl>
        <dt>Último backup verificado</dt>
        <dd data-testid="backup-last">{unixTime(backup.last_ok)}</dd>
        <dt>Tamanho</dt>
        <dd>{backup.last_ok == null ? "—" : bytes(backup.bytes)}</dd>
        <dt>Duração</dt>
        <dd>{backup.last_ok == null ? "—" : `${decimal(backup.seconds, 1)} s`}</dd>
        <dt>Falhas</dt>
        <dd>{backup.failures}</dd>
        <dt>Próximo agendado</dt>
        <dd>{backup.next == null ? "nenhum" : unixTime(backup.next)}</dd>
      </dl>
      <button class="primary" disabled={busy} aria-busy={busy} onClick={run}>
        {busy ? "Fazendo backup…" : "Fazer backup agora"}
      </button>
      {result && (
        <p class={result.ok ? "ok" : "error"} role={result.ok ? "status" : "alert"} data-testid="backup-result">
          {result.text}
        </p>
      )}
    </section>
  );
}

export function StatusScreen({ login }: { login: Login }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [error, setError] = useState("");
  const logEl = useRef<HTMLPreElement>(null);

  async function load() {
    try {
      const r = await fetch("/api/status");
      if (r.status === 403) return setError("Acesso negado pelo servidor: o estado do servidor exige a permissão CONF_GERAIS.");
      if (r.status === 401) return setError("Sessão encerrada: entre novamente.");
      if (!r.ok) return setError(`O servidor respondeu ${r.status}.`);
      setStatus(await r.json());
      setError("");
    } catch {
      setError("Servidor indisponível.");
    }
  }

  // One timer, cleared when the page is left.
  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), REFRESH_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    const el = logEl.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [status?.log.length, status?.log[status.log.length - 1]]);

  const charts = status ? chartData(status.minutes) : null;

  return (
    <>
      <TopBar login={login} title="Estado do servidor" />
      <main class="status-page">
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        {status && charts && (
          <>
            <section class="figures">
              <div class="card figure">
                <span class="muted">Sessões web</span>
                <b data-testid="web-sessions">{status.sessions.length}</b>
              </div>
              <div class="card figure">
                <span class="muted">Conexões TCP</span>
                <b>{status.tcp_sessions}</b>
              </div>
              <div class="card figure">
                <span class="muted">Conexões ao banco</span>
                <b>{status.database_attachments ?? "—"}</b>
              </div>
              <div class="card figure">
                <span class="muted">Alterações gravadas</span>
                <b data-testid="change-sets">{status.change_sets.applied}</b>
              </div>
              <div class="card figure">
                <span class="muted">Linhas recusadas</span>
                <b>{status.change_sets.failed_rows}</b>
              </div>
            </section>
            <section class="charts">
              <div class="card">
                <Chart title="Requisições por segundo" testid="chart-rate" data={charts.rate} series={[{ label: "req/s", stroke: "#1f6f8b", width: 2, points: { show: true, size: 6, fill: "#1f6f8b" } }]} />
              </div>
              <div class="card">
                <Chart
                  title="Latência (ms)"
                  testid="chart-latency"
                  data={charts.latency}
                  series={[
                    { label: "p50", stroke: "#2e7d32", width: 2, points: { show: true, size: 6, fill: "#2e7d32" } },
                    { label: "p95", stroke: "#f29d00", width: 2 },
                    { label: "p99", stroke: "#b3261e", width: 2 },
                  ]}
                />
              </div>
            </section>
            <section class="card">
              <h3>Sessões abertas</h3>
              <div class="table">
                <table data-testid="sessions">
                  <thead>
                    <tr>
                      <th>Face</th>
                      <th>Endereço</th>
                      <th>Usuário</th>
                      <th>Desde</th>
                      <th>Módulos abertos</th>
                      <th>Última requisição</th>
                    </tr>
                  </thead>
                  <tbody>
                    {status.sessions.map((s, i) => (
                      <tr key={i}>
                        <td>{s.face}</td>
                        <td>{s.address}</td>
                        <td>{s.user}</td>
                        <td>{isoTime(s.since)}</td>
                        <td>{Array.isArray(s.modules) ? s.modules.join(", ") || "—" : s.modules}</td>
                        <td>{isoTime(s.last_request)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </section>
            {status.backup && <BackupPanel backup={status.backup} onDone={() => void load()} />}
            <section class="card">
              <h3>ServerLog.log (últimas {status.log.length} linhas)</h3>
              <pre class="log" ref={logEl} data-testid="log">
                {status.log.join("\n")}
              </pre>
            </section>
          </>
        )}
      </main>
    </>
  );
}
