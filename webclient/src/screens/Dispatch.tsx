import { useEffect, useState } from "preact/hooks";
import type { Login } from "../session";
import { dateToBr } from "../format";
import { TopBar } from "./TopBar";
import { readAll, readPage, saveTogether, type Row } from "./PrintData";
import { errorText, pattern, RowTable, TextInput, type Column } from "./BillingShared";

const DISPATCHES: Column[] = [
  { title: "Solicitação", field: "NUMERO_SOLICITACAO", kind: "code" },
  { title: "Cliente", field: "NOME_DO_CLIENTE" },
  { title: "Funcionário", field: "NOME_FUNCIONARIO" },
  { title: "Cadastro", field: "DATACADASTRO", kind: "date" },
  { title: "Saída", field: "DATASAIDA", kind: "timestamp" },
  { title: "Retorno", field: "DATARETORNO", kind: "timestamp" },
];

const EQUIPMENT: Column[] = [
  { title: "Patrimônio", field: "PATRIMONIO" },
  { title: "Objeto", field: "OBJETO" },
  { title: "Série", field: "SERIE" },
  { title: "Conservação", field: "CONSERVACAO" },
  { title: "Responsável", field: "NOME" },
  { title: "Saída", field: "DATA_SAIDA", kind: "timestamp" },
  { title: "Entrada", field: "DATA_ENTRADA", kind: "timestamp" },
];

// Now as the protocol writes a timestamp, in the browser's own clock.
function nowStamp(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

export function DispatchScreen({ login }: { login: Login }) {
  const [numero, setNumero] = useState("");
  const [out, setOut] = useState(true);
  const [rows, setRows] = useState<Row[]>([]);
  const [more, setMore] = useState(false);
  const [sel, setSel] = useState<number | undefined>(undefined);
  const [equipment, setEquipment] = useState<Row[]>([]);
  const [error, setError] = useState("");
  const [done, setDone] = useState("");
  const [busy, setBusy] = useState(false);

  const fail = (e: unknown) => {
    const t = errorText(e);
    if (t) setError(t);
  };

  async function search(ev?: Event) {
    ev?.preventDefault();
    setError("");
    setSel(undefined);
    setEquipment([]);
    try {
      const r = await readPage("TProviderExpedicaoSaida", [
        { Name: "CONSULTA", Value: pattern(numero) },
        { Name: "STATUS", Value: out },
      ]);
      setRows(r.rows);
      setMore(r.more);
    } catch (e) {
      fail(e);
    }
  }

  useEffect(() => {
    void search();
  }, [out]);

  async function pick(i: number) {
    setSel(i);
    setDone("");
    try {
      // The equipment's stored read takes no dispatch to filter by: its rows are picked here.
      const all = (await readAll("TProviderExpedicaoSaidaPatrimonio")).rows;
      setEquipment(all.filter((e) => e.EXPEDICAO_SAIDA === rows[i].CODIGO));
    } catch (e) {
      fail(e);
    }
  }

  // The team is back: the dispatch and each item still out get the same return time, as one save.
  async function registerReturn() {
    if (sel === undefined) return;
    const d = rows[sel];
    const at = nowStamp();
    setBusy(true);
    setError("");
    try {
      const res = await saveTogether([
        { cls: "TProviderExpedicaoSaida", rows: [{ Kind: "modify", Old: d, New: { DATARETORNO: at, STATUS: false } }] },
        {
          cls: "TProviderExpedicaoSaidaPatrimonio",
          rows: equipment.filter((e) => !e.DATA_ENTRADA).map((e) => ({ Kind: "modify", Old: e, New: { DATA_ENTRADA: at } })),
        },
      ]);
      if (!res.ok) {
        setError(`Nada foi salvo: ${res.message}`);
        return;
      }
      await search();
      setDone(`Retorno da expedição da solicitação ${String(d.NUMERO_SOLICITACAO ?? "")} registrado em ${dateToBr(at)}.`);
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  }

  const chosen = sel !== undefined ? rows[sel] : undefined;
  return (
    <>
      <TopBar login={login} title="Expedição" />
      <main class="finance">
        <form class="search card" onSubmit={search}>
          <TextInput label="Nº da solicitação" name="numero" value={numero} set={setNumero} hint="vazio = todas" />
          <label class="check">
            <input type="checkbox" name="STATUS" checked={out} onChange={(e) => setOut(e.currentTarget.checked)} />
            Equipe em campo (sem retorno)
          </label>
          <button type="submit" class="primary">
            Pesquisar
          </button>
          <span class="spacer" />
          <a class="button" href="#/r/TProviderExpedicaoSaida">
            Cadastro de expedições
          </a>
        </form>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        {done && (
          <p class="ok" role="status">
            {done}
          </p>
        )}
        <section class="card">
          <h3>
            Expedições {out ? "em campo" : "retornadas"} <span class="muted">({rows.length}{more ? "+" : ""})</span>
          </h3>
          <RowTable label="Expedições" columns={DISPATCHES} rows={rows} selected={sel} onSelect={(i) => void pick(i)} empty="Nenhuma expedição" />
        </section>
        {chosen && (
          <div class="finance-work">
            <section class="card" aria-label="Solicitação atendida">
              <h3>Solicitação {String(chosen.NUMERO_SOLICIT ?? "")}</h3>
              <dl class="facts">
                <dt>Cliente</dt>
                <dd>{String(chosen.NOME_DO_CLIENTE ?? "")}</dd>
                <dt>Data</dt>
                <dd>{dateToBr(chosen.DATA)}</dd>
                <dt>Amostras</dt>
                <dd>{String(chosen.QTD_AMOSTRA ?? "")}</dd>
                <dt>Prazo de coleta</dt>
                <dd>{String(chosen.PRAZO_COLETA ?? "")}</dd>
                <dt>Funcionário</dt>
                <dd>{String(chosen.NOME_FUNCIONARIO ?? "")}</dd>
              </dl>
              <div class="actions">
                {chosen.STATUS === true && (
                  <button class="primary" onClick={registerReturn} disabled={busy}>
                    Registrar retorno
                  </button>
                )}
              </div>
            </section>
            <section class="card" aria-label="Equipamentos">
              <h3>Equipamentos ({equipment.length})</h3>
              <RowTable label="Equipamentos da expedição" columns={EQUIPMENT} rows={equipment} empty="Nenhum equipamento" />
            </section>
          </div>
        )}
      </main>
    </>
  );
}
