import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { getRpc, Login } from "../session";
import { type Field, type Param, PAGE, ProviderClient } from "../provider";
import { LOGIN_REQUIRED, PERMISSION_REFUSED, RpcError } from "../rpc";
import { dateToBr, decimalToBr } from "../format";
import { STATUS_TEXT, type DocConfig } from "../docs/config";
import { toRec } from "../docs/api";
import type { Rec } from "../pending";
import { ParamInput, paramValues } from "./Provider";
import { TopBar } from "./TopBar";

function initial(query: string): Record<string, string> {
  const out: Record<string, string> = {};
  new URLSearchParams(query).forEach((v, k) => (out[k] = v));
  return out;
}

export function cellText(kind: string | undefined, v: unknown): string {
  if (v === null || v === undefined) return "";
  if (kind === "date") return dateToBr(v);
  if (kind === "money") return `R$ ${decimalToBr(v)}`;
  if (kind === "status") return STATUS_TEXT[String(v).trim()] ?? String(v);
  return String(v);
}

// The search of requests or proposals, by the master's own parameters; a row opens its editor.
export function DocumentSearch({ cfg, query, login }: { cfg: DocConfig; query: string; login: Login }) {
  const client = useMemo(() => new ProviderClient(getRpc(), cfg.searchCls), [cfg]);
  const [params, setParams] = useState<Param[]>([]);
  const [values, setValues] = useState<Record<string, string>>(() => initial(query));
  const [rows, setRows] = useState<Rec[]>([]);
  const [ended, setEnded] = useState(true);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const fields = useRef<Field[]>([]);
  const generation = useRef(0);

  const fail = (e: unknown) => {
    if (e instanceof RpcError && e.code === LOGIN_REQUIRED) return;
    if (e instanceof RpcError && e.code === PERMISSION_REFUSED) setError(`Acesso negado pelo servidor: ${e.message}`);
    else setError(e instanceof Error ? e.message : String(e));
  };

  useEffect(() => {
    client
      .open()
      .then((r) => {
        fields.current = r.fields;
        setParams(r.params);
      })
      .catch(fail);
  }, [client]);

  useEffect(() => {
    if (params.length) void search();
  }, [params]);

  const recs = (list: unknown[][]) => list.map((r) => toRec(fields.current, r));

  async function search(e?: Event) {
    e?.preventDefault();
    setError("");
    const qs = new URLSearchParams(Object.entries(values).filter(([, v]) => v !== "")).toString();
    history.replaceState(null, "", `${cfg.searchRoute}${qs ? "?" + qs : ""}`);
    const gen = ++generation.current;
    setStatus("Pesquisando…");
    try {
      const list = await client.first(paramValues(params, values));
      if (gen !== generation.current) return;
      setRows(recs(list));
      setEnded(list.length < PAGE);
      setStatus(`${list.length}${list.length < PAGE ? "" : "+"} encontrada(s)`);
    } catch (err) {
      setStatus("");
      fail(err);
    }
  }

  async function more() {
    const gen = generation.current;
    try {
      const list = await client.next();
      if (gen !== generation.current) return;
      const all = [...rows, ...recs(list)];
      setRows(all);
      setEnded(list.length < PAGE);
      setStatus(`${all.length}${list.length < PAGE ? "" : "+"} encontrada(s)`);
    } catch (err) {
      fail(err);
    }
  }

  const set = (name: string) => (v: string) => setValues({ ...values, [name]: v });

  return (
    <>
      <TopBar login={login} title={cfg.plural} />
      <main class="docs">
        <form class="search card" onSubmit={search}>
          {params.map((p) =>
            p.Name.toUpperCase() === "STATUS" ? (
              <label key={p.Name}>
                Situação
                <select name={p.Name} value={values[p.Name] ?? ""} onChange={(e) => set(p.Name)(e.currentTarget.value)}>
                  <option value="">Todas</option>
                  {Object.entries(STATUS_TEXT).map(([k, t]) => (
                    <option key={k} value={k}>
                      {t}
                    </option>
                  ))}
                </select>
              </label>
            ) : (
              <ParamInput key={p.Name} p={p} value={values[p.Name] ?? ""} set={set(p.Name)} title={p.Name.toUpperCase() === "CONSULTA" ? "Cliente (razão social)" : undefined} />
            ),
          )}
          <button type="submit" class="primary" disabled={params.length === 0}>
            Pesquisar
          </button>
        </form>
        <div class="toolbar">
          <a class="button primary" href={`${cfg.editRoute}nova`}>
            {cfg.kind === "proposta" ? "Nova proposta" : "Nova solicitação"}
          </a>
          <span class="spacer" />
          <span class="status" data-testid="status">
            {status}
          </span>
        </div>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div class="card list">
          <table class="results">
            <thead>
              <tr>
                {cfg.searchColumns.map((c) => (
                  <th key={c.name} class={c.kind === "money" ? "num" : ""}>
                    {c.label}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={String(r.CODIGO)} tabIndex={0} onClick={() => (location.hash = `${cfg.editRoute}${r.CODIGO}`)} onKeyDown={(e) => e.key === "Enter" && (location.hash = `${cfg.editRoute}${r.CODIGO}`)}>
                  {cfg.searchColumns.map((c, i) => (
                    <td key={c.name} class={c.kind === "money" ? "num" : ""}>
                      {i === 0 ? <a href={`${cfg.editRoute}${r.CODIGO}`}>{cellText(c.kind, r[c.name]) || "(sem número)"}</a> : cellText(c.kind, r[c.name])}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {rows.length === 0 && status && !status.startsWith("Pesquisando") && <p class="muted">Nada encontrado.</p>}
          {!ended && (
            <button type="button" onClick={more}>
              Mais resultados
            </button>
          )}
        </div>
      </main>
    </>
  );
}
