import { useEffect, useState } from "preact/hooks";
import { fieldLabel } from "../labels";
import type { Field } from "../provider";
import { RpcError } from "../rpc";
import { currentLogin, getRpc } from "../session";

// One audit row as Session.History sends it.
interface Entry {
  Time: string;
  User: string | null;
  Kind: "I" | "U" | "D";
  Old: Record<string, unknown> | null;
  New: Record<string, unknown> | null;
}

const KINDS: Record<string, string> = { I: "Inclusão", U: "Alteração", D: "Exclusão" };
const PAGE = 20;

// "2026-12-13T10:05:00.0000" as "13/12/2026 10:05".
export function historyTime(t: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(t);
  return m ? `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}` : t;
}

function shown(v: unknown): string {
  if (v === null || v === undefined) return "(vazio)";
  if (typeof v === "object") return "(arquivo)";
  return String(v);
}

// Who changed the selected row, when, and what each field was before and after; only for users
// whose flag CONF_GERAIS grants, as the server allows.
export function History({ cls, fields, row }: { cls: string; fields: Field[]; row: Record<string, unknown> }) {
  const allowed = currentLogin()?.permissions?.CONF_GERAIS === true;
  const key: Record<string, unknown> = {};
  fields.forEach((f, i) => {
    if (f.ProviderFlags.includes("K")) key[f.Name] = row[`c${i}`];
  });
  const keyText = JSON.stringify(key);
  const ready = allowed && row._st !== "ins" && keyText !== "{}";
  const [entries, setEntries] = useState<Entry[]>([]);
  const [more, setMore] = useState(false);
  const [error, setError] = useState("");
  const load = (page: number) =>
    getRpc()
      .call<{ Rows: Entry[]; More: boolean }>("Session.History", { ServerClass: cls, Key: key, Page: page, PageSize: PAGE })
      .then((r) => {
        setEntries((e) => (page === 0 ? r.Rows : [...e, ...r.Rows]));
        setMore(r.More);
        setError("");
      })
      .catch((e: unknown) => setError(e instanceof RpcError ? e.message : String(e)));
  useEffect(() => {
    setEntries([]);
    setMore(false);
    if (ready) void load(0);
  }, [cls, keyText, ready, row]);
  if (!ready) return null;
  return (
    <section class="history" aria-label="Histórico">
      <h4>
        Histórico{" "}
        <button type="button" onClick={() => void load(0)}>
          Atualizar histórico
        </button>
      </h4>
      {error && <p class="muted">{error}</p>}
      {!error && entries.length === 0 && <p class="muted">Nenhuma alteração registrada</p>}
      <ol>
        {entries.map((e, n) => {
          const names = Object.keys({ ...(e.Old ?? {}), ...(e.New ?? {}) });
          return (
            <li key={n}>
              <strong>{KINDS[e.Kind] ?? e.Kind}</strong> {historyTime(e.Time)} — {e.User ?? ""}
              <ul>
                {names.map((name) => (
                  <li key={name}>
                    {fieldLabel(name)}: {e.Kind === "I" ? "" : `${shown(e.Old?.[name])} → `}
                    {e.Kind === "D" ? "" : shown(e.New?.[name])}
                  </li>
                ))}
              </ul>
            </li>
          );
        })}
      </ol>
      {more && (
        <button type="button" onClick={() => void load(Math.ceil(entries.length / PAGE))}>
          Mais
        </button>
      )}
    </section>
  );
}
