import { useEffect, useRef, useState } from "preact/hooks";
import { TabulatorFull as Tabulator } from "tabulator-tables";
import "tabulator-tables/dist/css/tabulator_simple.min.css";
import { getRpc, Login } from "../session";
import { fieldLabel } from "../labels";
import { PAGE, type Field, type Packet } from "../provider";
import { RpcError, LOGIN_REQUIRED } from "../rpc";
import { TopBar } from "./TopBar";
import { appendRows } from "../grid";
import { showValue } from "./Provider";

const CLS = "TProviderPesquisaGlobal";
export type Schema = Map<string, string[]>;
const PROVIDER = "DS_ProviderGlobal";

// The free query: a select of the user's own, read in pages like a register (read-only on the
// web face: the server runs it in a read-only transaction).
export function FreeQueryScreen({ login }: { login: Login }) {
  const [sql, setSql] = useState(() => sessionStorage.getItem("orvalis.sql") ?? "select * from cad_clientes");
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [tables, setTables] = useState<string[]>([]);
  const [schema, setSchema] = useState<Schema>(new Map());
  const [caret, setCaret] = useState(0);
  const editor = useRef<HTMLTextAreaElement>(null);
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

  // The schema's names, read once per page load and offered as completions.
  useEffect(() => {
    schemaNames(rpc)
      .then((n) => {
        setSchema(n);
        setTables([...n.keys()]);
      })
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
      await appendRows(table.current, toRows(p.fields, r.Data.Rows));
      show();
    } catch (err) {
      p.ended = true;
      fail(err);
    } finally {
      p.loading = false;
    }
  }

  const word = caret >= 0 ? wordBefore(sql, caret) : null;
  const offered = word ? completions(schema, sql, word) : [];

  const complete = (name: string) => {
    if (!word) return;
    const at = caret - word.prefix.length;
    const next = sql.slice(0, at) + name + sql.slice(caret);
    setSql(next);
    const to = at + name.length;
    setCaret(-1);
    requestAnimationFrame(() => {
      editor.current?.focus();
      editor.current?.setSelectionRange(to, to);
    });
  };

  return (
    <>
      <TopBar login={login} title="Pesquisa livre" />
      <main class="provider">
        <form class="card sql" onSubmit={run}>
          <textarea
            name="sql"
            ref={editor}
            rows={5}
            spellcheck={false}
            value={sql}
            aria-autocomplete="list"
            onInput={(e) => {
              setSql(e.currentTarget.value);
              setCaret(e.currentTarget.selectionStart);
            }}
            onClick={(e) => setCaret(e.currentTarget.selectionStart)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && e.ctrlKey) void run();
              else if (e.key === "Tab" && offered.length > 0) {
                e.preventDefault();
                complete(offered[0]);
              } else if (e.key === "Escape") setCaret(-1);
            }}
          />
          {offered.length > 0 && (
            <ul class="completions" role="listbox" aria-label="Sugestões">
              {offered.map((name, i) => (
                <li key={name} role="option" aria-selected={i === 0}>
                  <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => complete(name)}>
                    {name}
                  </button>
                </li>
              ))}
            </ul>
          )}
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

let schemaCache: Promise<Schema> | null = null;

// Tables and their columns in lower case, through the free query itself: one read per page load.
function schemaNames(rpc: ReturnType<typeof getRpc>): Promise<Schema> {
  schemaCache ??= rpc
    .call<{ Data: Packet }>(`${CLS}.AS_GetRecords`, {
      ProviderName: PROVIDER,
      Count: -1,
      Options: ["Reset"],
      CommandText:
        "select trim(r.rdb$relation_name), trim(f.rdb$field_name) from rdb$relations r " +
        "join rdb$relation_fields f on f.rdb$relation_name = r.rdb$relation_name " +
        "where coalesce(r.rdb$system_flag, 0) = 0 order by 1, f.rdb$field_position",
    })
    .then((r) => {
      const m: Schema = new Map();
      for (const [t, c] of r.Data.Rows) {
        const table = String(t).toLowerCase();
        if (!m.has(table)) m.set(table, []);
        m.get(table)!.push(String(c).toLowerCase());
      }
      return m;
    })
    .catch((e) => {
      schemaCache = null;
      throw e;
    });
  return schemaCache;
}

// The identifier being typed at the caret, and the table named before a dot ("t.co" -> t, co).
export function wordBefore(text: string, caret: number): { prefix: string; qualifier: string | null } | null {
  const m = /(?:([A-Za-z_][A-Za-z0-9_$]*)\.)?([A-Za-z_][A-Za-z0-9_$]*)?$/.exec(text.slice(0, caret));
  if (!m || (!m[2] && !m[1])) return null;
  return { prefix: m[2] ?? "", qualifier: m[1]?.toLowerCase() ?? null };
}

// After "table." that table's columns (or the columns of the table an alias stands for);
// otherwise tables, then the columns of the tables the text names. At most ten.
export function completions(schema: Schema, text: string, w: { prefix: string; qualifier: string | null }): string[] {
  const p = w.prefix.toLowerCase();
  let pool: string[];
  if (w.qualifier) {
    const alias = new RegExp(`\\b([a-z_][a-z0-9_$]*)\\s+(?:as\\s+)?${w.qualifier.replace(/\$/g, "\\$")}\\b`, "i").exec(text)?.[1]?.toLowerCase();
    pool = schema.get(w.qualifier) ?? (alias ? schema.get(alias) : undefined) ?? [];
  } else {
    if (p === "") return [];
    const named = [...schema.keys()].filter((t) => new RegExp(`\\b${t}\\b`, "i").test(text));
    pool = [...schema.keys(), ...named.flatMap((t) => schema.get(t) ?? [])];
  }
  const out = [...new Set(pool.filter((n) => n.startsWith(p) && n !== p))];
  return out.slice(0, 10);
}
