import { useEffect, useRef, useState } from "preact/hooks";
import { TabulatorFull as Tabulator } from "tabulator-tables";
import "tabulator-tables/dist/css/tabulator_simple.min.css";
import { getRpc, Login } from "../session";
import { fieldLabel } from "../labels";
import { PAGE, type Field, type Packet } from "../provider";
import { RpcError, LOGIN_REQUIRED } from "../rpc";
import { TopBar } from "./TopBar";
import { showValue } from "./Provider";

const CLS = "TProviderPesquisaGlobal";
const PROVIDER = "DS_ProviderGlobal";

// The free query: a select of the user's own, read in pages like a register (read-only on the
// web face: the server runs it in a read-only transaction).
export function FreeQueryScreen({ login }: { login: Login }) {
  const [sql, setSql] = useState(() => sessionStorage.getItem("orvalis.sql") ?? "select * from cad_clientes");
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [tables, setTables] = useState<string[]>([]);
  const gridEl = useRef<HTMLDivElement>(null);
  const table = useRef<Tabulator | null>(null);
  const paging = useRef({ loading: false, ended: true, count: 0, fields: [] as Field[] });
  const rpc = getRpc();

  const fail = (e: unknown) => {
    if (e instanceof RpcError && e.code === LOGIN_REQUIRED) return;
    setError(e instanceof Error ? e.message : String(e));
  };

  const toRows = (fields: Field[], rows: unknown[][]) =>
    rows.map((r) => Object.fromEntries(fields.map((f, i) => [`c${i}`, showValue(f, r[i])])));

  // The schema's tables, offered beside the editor.
  useEffect(() => {
    rpc
      .call<{ Data: Packet }>(`${CLS}.AS_GetRecords`, {
        ProviderName: PROVIDER,
        Count: -1,
        Options: ["Reset"],
        CommandText: "select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 0 order by 1",
      })
      .then((r) => setTables(r.Data.Rows.map((x) => String(x[0]).toLowerCase())))
      .catch(() => setTables([]));
  }, []);

  useEffect(() => () => table.current?.destroy(), []);

  async function run(e?: Event) {
    e?.preventDefault();
    setError("");
    sessionStorage.setItem("orvalis.sql", sql);
    setStatus("Executando…");
    try {
      const r = await rpc.call<{ Data: Packet }>(`${CLS}.AS_GetRecords`, {
        ProviderName: PROVIDER,
        Count: PAGE,
        Options: ["MetaData", "Reset"],
        CommandText: sql,
      });
      const fields = r.Data.Metadata?.Fields ?? [];
      const rows = r.Data.Rows;
      paging.current = { loading: false, ended: rows.length < PAGE, count: rows.length, fields };
      table.current?.destroy();
      const t = new Tabulator(gridEl.current!, {
        height: "100%",
        layout: "fitDataStretch",
        columns: fields.map((f, i) => ({ title: fieldLabel(f.Name), field: `c${i}`, headerSort: false, maxWidth: 360 })),
        data: toRows(fields, rows),
        placeholder: "Nenhum registro",
      });
      t.on("scrollVertical", () => {
        const holder = gridEl.current?.querySelector(".tabulator-tableholder");
        if (holder && holder.scrollTop + holder.clientHeight > holder.scrollHeight - 400) void more();
      });
      table.current = t;
      show();
    } catch (err) {
      setStatus("");
      fail(err);
    }
  }

  const show = () => {
    const p = paging.current;
    setStatus(p.ended ? `${p.count} registro${p.count === 1 ? "" : "s"}` : `${p.count}+ registros`);
  };

  async function more() {
    const p = paging.current;
    if (p.loading || p.ended || !table.current) return;
    p.loading = true;
    try {
      const r = await rpc.call<{ Data: Packet }>(`${CLS}.AS_GetRecords`, { ProviderName: PROVIDER, Count: PAGE });
      p.count += r.Data.Rows.length;
      p.ended = r.Data.Rows.length < PAGE;
      await table.current.addData(toRows(p.fields, r.Data.Rows), false);
      show();
    } catch (err) {
      p.ended = true;
      fail(err);
    } finally {
      p.loading = false;
    }
  }

  return (
    <>
      <TopBar login={login} title="Pesquisa livre" />
      <main class="provider">
        <form class="card sql" onSubmit={run}>
          <textarea
            name="sql"
            rows={5}
            spellcheck={false}
            value={sql}
            onInput={(e) => setSql(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Enter" && e.ctrlKey && void run()}
          />
          <div class="toolbar">
            <button type="submit" class="primary">
              Executar (Ctrl+Enter)
            </button>
            <span class="muted">Somente leitura. Tabelas: {tables.join(", ") || "—"}</span>
            <span class="spacer" />
            <span class="status" data-testid="status">
              {status}
            </span>
          </div>
        </form>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div class="work">
          <div class="grid" ref={gridEl} />
        </div>
      </main>
    </>
  );
}
