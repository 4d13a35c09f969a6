import { useEffect, useState } from "preact/hooks";
import type { Login } from "../session";
import { dateToBr } from "../format";
import { getRpc } from "../session";
import { TopBar } from "./TopBar";
import { money, overdue, sumCents, today } from "./BillingMath";
import { providerName, readPage, type Row } from "./PrintData";
import { DateInput, errorText, pattern, RowTable, TextInput, type Column } from "./BillingShared";

const COLUMNS: Column[] = [
  { title: "Vencimento", field: "DATA_VENCIMENTO", kind: "date" },
  { title: "Cliente", field: "RAZAO_SOCIAL" },
  { title: "CNPJ", field: "CNPJ", kind: "code" },
  { title: "NFS-e", field: "NUMERO_NFSE", kind: "code" },
  { title: "Valor", field: "VALOR_PARCELA", kind: "money" },
  { title: "Situação", field: "SITUACAO", kind: "code" },
  { title: "Pagamento", field: "DATA_PAGAMENTO", kind: "date" },
  { title: "Observação", field: "OBSERVACAO" },
];

const SITUATIONS = [
  ["", "Todas"],
  ["EM ABERTO", "Em aberto"],
  ["VENCIDO", "Vencido"],
  ["PAGO", "Pago"],
];

const daysBetween = (a: string, b: string) => Math.round((Date.parse(b) - Date.parse(a)) / 86_400_000);

export function ReceivablesScreen({ login }: { login: Login }) {
  const [filter, setFilter] = useState({ cliente: "", cnpj: "", situacao: "", de: "", ate: "" });
  const [rows, setRows] = useState<Row[]>([]);
  const [more, setMore] = useState(false);
  const [sel, setSel] = useState<number | undefined>(undefined);
  const [paid, setPaid] = useState(today());
  const [error, setError] = useState("");
  const [done, setDone] = useState("");
  const [busy, setBusy] = useState(false);
  const on = today();

  async function search(ev?: Event) {
    ev?.preventDefault();
    setError("");
    setSel(undefined);
    const cnpj = filter.cnpj.trim();
    try {
      const r = await readPage("TProviderContasReceber", [
        { Name: "CONSULTA", Value: cnpj ? null : pattern(filter.cliente) },
        { Name: "CNPJ", Value: cnpj ? pattern(cnpj) : null },
        { Name: "SITUACAO", Value: filter.situacao || "%" },
        { Name: "DATAINICIAL", Value: filter.de || "1900-01-01" },
        { Name: "DATAFINAL", Value: filter.ate || "2999-12-31" },
      ]);
      setRows(r.rows);
      setMore(r.more);
    } catch (e) {
      const t = errorText(e);
      if (t) setError(t);
    }
  }

  useEffect(() => {
    void search();
  }, []);

  async function registerPayment() {
    if (sel === undefined) return;
    const r = rows[sel];
    if (!paid) return setError('Preencha a "Data do pagamento"');
    setBusy(true);
    setError("");
    try {
      const cls = "TProviderContasReceber";
      const res = await getRpc().call<{ ErrorCount: number; Errors: { Rows: { Message: string }[] } | null }>(`${cls}.AS_ApplyUpdates`, {
        ProviderName: await providerName(cls),
        MaxErrors: 0,
        Delta: { Rows: [{ Kind: "modify", Old: r, New: { DATA_PAGAMENTO: paid, SITUACAO: "PAGO" } }] },
      });
      if (res.ErrorCount > 0) {
        setError(`Nada foi salvo: ${res.Errors?.Rows?.[0]?.Message ?? "o servidor recusou a alteração"}`);
        return;
      }
      await search();
      setDone(`Pagamento de ${money(r.VALOR_PARCELA)} registrado em ${dateToBr(paid)}.`);
    } catch (e) {
      const t = errorText(e);
      if (t) setError(t);
    } finally {
      setBusy(false);
    }
  }

  const late = rows.filter((r) => overdue(r, on));
  const open = rows.filter((r) => !r.DATA_PAGAMENTO && String(r.SITUACAO ?? "").trim().toUpperCase() !== "PAGO");
  const settled = rows.filter((r) => !open.includes(r));
  const chosen = sel !== undefined ? rows[sel] : undefined;

  return (
    <>
      <TopBar login={login} title="Contas a receber" />
      <main class="finance">
        <form class="search card" onSubmit={search}>
          <TextInput label="Cliente (razão social)" name="cliente" value={filter.cliente} set={(v) => setFilter({ ...filter, cliente: v })} hint="vazio = todos" />
          <TextInput label="CNPJ" name="cnpj" value={filter.cnpj} set={(v) => setFilter({ ...filter, cnpj: v })} />
          <label>
            Situação
            <select name="situacao" value={filter.situacao} onChange={(e) => setFilter({ ...filter, situacao: e.currentTarget.value })}>
              {SITUATIONS.map(([v, t]) => (
                <option key={v} value={v}>
                  {t}
                </option>
              ))}
            </select>
          </label>
          <DateInput label="Vencimento de" name="de" value={filter.de} set={(v) => setFilter({ ...filter, de: v })} />
          <DateInput label="até" name="ate" value={filter.ate} set={(v) => setFilter({ ...filter, ate: v })} />
          <button type="submit" class="primary">
            Pesquisar
          </button>
          <span class="spacer" />
          <a class="button" href="#/r/TProviderContasReceber">
            Cadastro de contas a receber
          </a>
          <a class="button" href="#/faturamento">
            Faturamento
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
        <div class="figures card" data-testid="receivable-totals">
          <div>
            <span>A receber</span>
            <b>{money(sumCents(open.map((r) => r.VALOR_PARCELA)))}</b>
            <small class="muted">{open.length} parcela(s)</small>
          </div>
          <div class="late">
            <span>Vencido</span>
            <b>{money(sumCents(late.map((r) => r.VALOR_PARCELA)))}</b>
            <small class="muted">{late.length} parcela(s)</small>
          </div>
          <div>
            <span>Recebido</span>
            <b>{money(sumCents(settled.map((r) => r.VALOR_PARCELA)))}</b>
            <small class="muted">{settled.length} parcela(s)</small>
          </div>
          <span class="spacer" />
          <span class="muted">
            {rows.length}
            {more ? "+" : ""} registro(s) · vencidas em vermelho (vencimento antes de {dateToBr(on)} e sem pagamento)
          </span>
        </div>
        <section class="card">
          <RowTable
            label="Contas a receber"
            columns={COLUMNS}
            rows={rows}
            selected={sel}
            onSelect={(i) => {
              setSel(i);
              setDone("");
            }}
            rowClass={(r) => (overdue(r, on) ? "overdue" : "")}
            extra={(r) => (overdue(r, on) ? <span class="badge late">Vencida há {daysBetween(String(r.DATA_VENCIMENTO).slice(0, 10), on)} dia(s)</span> : null)}
            empty="Nenhuma conta no período"
          />
        </section>
        {chosen && (
          <section class="card pay" aria-label="Registrar pagamento">
            <h3>
              Parcela de {money(chosen.VALOR_PARCELA)} · vencimento {dateToBr(chosen.DATA_VENCIMENTO)} · {String(chosen.RAZAO_SOCIAL ?? "")}
            </h3>
            <div class="fields">
              <DateInput label="Data do pagamento" name="DATA_PAGAMENTO" value={paid} set={setPaid} />
              <button class="primary" onClick={registerPayment} disabled={busy || Boolean(chosen.DATA_PAGAMENTO)}>
                Registrar pagamento
              </button>
              {chosen.DATA_PAGAMENTO ? <span class="muted">Paga em {dateToBr(chosen.DATA_PAGAMENTO)}</span> : null}
            </div>
          </section>
        )}
      </main>
    </>
  );
}
