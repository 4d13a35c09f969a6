import { useEffect, useRef, useState } from "preact/hooks";
import type { Login } from "../session";
import { brToDecimal, dateToBr, decimalToBr } from "../format";
import { TopBar } from "./TopBar";
import { addDays, centsToDecimal, instalments, money, toCents, today } from "./BillingMath";
import { readAll, readPage, saveTogether, type Row } from "./PrintData";
import { DateInput, errorText, pattern, RowTable, TextInput, type Column } from "./BillingShared";

const TO_BILL: Column[] = [
  { title: "Nº", field: "NUMERO_SOLICIT", kind: "code" },
  { title: "Data", field: "DATA", kind: "date" },
  { title: "Cliente", field: "RAZAO_SOCIAL" },
  { title: "CNPJ", field: "CNPJ", kind: "code" },
  { title: "Valor total", field: "VALOR_TOTAL", kind: "money" },
];

const POINTS: Column[] = [
  { title: "Amostra", field: "ID_AMOSTRA" },
  { title: "Ponto de coleta", field: "LOCAL_COLETA" },
  { title: "Valor da amostra", field: "VALOR_AMOSTRA", kind: "money" },
];

const BILLED: Column[] = [
  { title: "Data", field: "DATA", kind: "date" },
  { title: "Cliente", field: "RAZAO_SOCIAL" },
  { title: "NFS-e", field: "NUMERO_NFSE", kind: "code" },
  { title: "Amostras", field: "AMOSTRAS" },
  { title: "Vencimento", field: "VENCIMENTO_BOLETO", kind: "date" },
  { title: "Valor", field: "VALOR", kind: "money" },
  { title: "Forma de pagamento", field: "FORMA_PAGAMENTO" },
];

// Days from billing to the first due date when nothing else is agreed.
const TERM_DAYS = 28;

interface Form {
  data: string;
  vencimento: string;
  nfse: string;
  valor: string;
  forma: string;
  parcelas: string;
  amostras: string;
  obs: string;
}

function formFor(r: Row, points: Row[]): Form {
  const d = today();
  return {
    data: d,
    vencimento: addDays(d, TERM_DAYS),
    nfse: "",
    valor: decimalToBr(r.VALOR_TOTAL),
    forma: String(r.FORMA_PAGAMENTO ?? ""),
    parcelas: "1",
    amostras: points
      .map((p) => String(p.ID_AMOSTRA ?? "").trim())
      .filter(Boolean)
      .join(", ")
      .slice(0, 50),
    obs: "",
  };
}

export function BillingScreen({ login }: { login: Login }) {
  const [filter, setFilter] = useState({ cliente: "", numero: "", de: "", ate: "" });
  const [toBill, setToBill] = useState<Row[]>([]);
  const [more, setMore] = useState(false);
  const [sel, setSel] = useState<number | undefined>(undefined);
  const [points, setPoints] = useState<Row[]>([]);
  const [form, setForm] = useState<Form | null>(null);
  const [billed, setBilled] = useState<Row[]>([]);
  const [billedSel, setBilledSel] = useState<number | undefined>(undefined);
  const [billedPoints, setBilledPoints] = useState<Row[]>([]);
  const [error, setError] = useState("");
  const [done, setDone] = useState("");
  const [busy, setBusy] = useState(false);
  const gen = useRef(0);

  const fail = (e: unknown) => {
    const t = errorText(e);
    if (t) setError(t);
  };

  async function search(ev?: Event) {
    ev?.preventDefault();
    setError("");
    setSel(undefined);
    setForm(null);
    setPoints([]);
    setBilledSel(undefined);
    setBilledPoints([]);
    const numero = filter.numero.trim();
    const range = [
      { Name: "DATAINICIAL", Value: filter.de || "1900-01-01" },
      { Name: "DATAFINAL", Value: filter.ate || "2999-12-31" },
    ];
    try {
      const r = await readPage("TProviderFaturamentoSolicitacao", [
        { Name: "CONSULTA", Value: numero ? null : pattern(filter.cliente) },
        { Name: "CNPJ", Value: null },
        { Name: "NUMERO", Value: numero ? pattern(numero) : null },
        ...range,
      ]);
      setToBill(r.rows);
      setMore(r.more);
      const b = await readPage("TProviderFaturamento", [{ Name: "CONSULTA", Value: pattern(filter.cliente.toUpperCase()) }, { Name: "CNPJ", Value: null }, ...range]);
      setBilled(b.rows);
    } catch (e) {
      fail(e);
    }
  }

  useEffect(() => {
    void search();
  }, []);

  async function pick(i: number) {
    const g = ++gen.current;
    setSel(i);
    setDone("");
    setError("");
    try {
      const r = toBill[i];
      const p = (await readAll("TProviderFaturamentoPontoColeta", [{ Name: "ID_SOLICITACAO", Value: r.CODIGO }])).rows;
      if (g !== gen.current) return;
      setPoints(p);
      setForm(formFor(r, p));
    } catch (e) {
      fail(e);
    }
  }

  async function pickBilled(i: number) {
    const g = ++gen.current;
    setBilledSel(i);
    try {
      const p = (await readAll("TProviderFaturamentoPontoColeta", [{ Name: "ID_SOLICITACAO", Value: billed[i].COD_SOLICITACAO }])).rows;
      if (g === gen.current) setBilledPoints(p);
    } catch (e) {
      fail(e);
    }
  }

  const total = form ? toCents(brToDecimal(form.valor, 2) ?? "") : null;
  const count = form ? Number(form.parcelas) : 0;
  const plan = form && total !== null && total > 0n && Number.isInteger(count) && count >= 1 && count <= 24 && form.vencimento ? instalments(total, count, form.vencimento) : [];

  async function bill() {
    if (sel === undefined || !form) return;
    const r = toBill[sel];
    if (!form.data) return setError('Preencha a "Data do faturamento"');
    if (total === null || total <= 0n) return setError('O "Valor" deve ser maior que zero (ex.: 1.234,50)');
    if (plan.length === 0) return setError('Informe o primeiro vencimento e de 1 a 24 parcelas');
    setBusy(true);
    setError("");
    try {
      const nfse = form.nfse.trim() || null;
      const res = await saveTogether([
        {
          cls: "TProviderFaturamento",
          rows: [
            {
              Kind: "insert",
              New: {
                COD_CLIENTE: r.SOLICIT_CLIENTE,
                DATA: form.data,
                VENCIMENTO_BOLETO: form.vencimento,
                AMOSTRAS: form.amostras.trim() || null,
                NUMERO_NFSE: nfse,
                VALOR: centsToDecimal(total),
                FORMA_PAGAMENTO: form.forma.trim() || null,
                OBS: form.obs.trim() || null,
                COD_SOLICITACAO: r.CODIGO,
              },
            },
          ],
        },
        // Located by the values as read (FINANCEIRO 'NÃO' among them): a request billed meanwhile
        // by someone else is not found, and nothing of this billing is kept.
        { cls: "TProviderFaturamentoSolicitacao", rows: [{ Kind: "modify", Old: r, New: { FINANCEIRO: "SIM" } }] },
        {
          cls: "TProviderContasReceber",
          rows: plan.map((p, i) => ({
            Kind: "insert",
            New: {
              DATA_GERACAO: form.data,
              ID_CLIENTE: r.SOLICIT_CLIENTE,
              NUMERO_NFSE: nfse,
              DATA_VENCIMENTO: p.due,
              VALOR_PARCELA: centsToDecimal(p.cents),
              SITUACAO: "EM ABERTO",
              OBSERVACAO: `Parcela ${i + 1}/${plan.length} da solicitação ${String(r.NUMERO_SOLICIT ?? r.CODIGO)}`,
            },
          })),
        },
      ]);
      if (!res.ok) {
        setError(`Nada foi salvo: ${res.message}`);
        return;
      }
      const n = String(r.NUMERO_SOLICIT ?? r.CODIGO);
      await search();
      setDone(`Solicitação ${n} faturada: ${plan.length} parcela${plan.length > 1 ? "s" : ""} em contas a receber.`);
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  }

  const set = (k: keyof Form) => (v: string) => form && setForm({ ...form, [k]: v });
  const chosen = sel !== undefined ? toBill[sel] : undefined;

  return (
    <>
      <TopBar login={login} title="Faturamento" />
      <main class="finance">
        <form class="search card" onSubmit={search}>
          <TextInput label="Cliente (razão social)" name="cliente" value={filter.cliente} set={(v) => setFilter({ ...filter, cliente: v })} hint="vazio = todos" />
          <TextInput label="Nº da solicitação" name="numero" value={filter.numero} set={(v) => setFilter({ ...filter, numero: v })} />
          <DateInput label="Data de" name="de" value={filter.de} set={(v) => setFilter({ ...filter, de: v })} />
          <DateInput label="até" name="ate" value={filter.ate} set={(v) => setFilter({ ...filter, ate: v })} />
          <button type="submit" class="primary">
            Pesquisar
          </button>
          <span class="spacer" />
          <a class="button" href="#/r/TProviderFaturamento">
            Cadastro de faturamentos
          </a>
          <a class="button" href="#/contas-receber">
            Contas a receber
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
        <div class="finance-work">
          <section class="card">
            <h3>
              Solicitações a faturar <span class="muted">({toBill.length}{more ? "+" : ""})</span>
            </h3>
            <RowTable label="Solicitações a faturar" columns={TO_BILL} rows={toBill} selected={sel} onSelect={(i) => void pick(i)} empty="Nenhuma solicitação a faturar" />
          </section>
          {chosen && form && (
            <section class="card bill-form" aria-label="Faturar a solicitação">
              <h3>Faturar a solicitação {String(chosen.NUMERO_SOLICIT ?? "")}</h3>
              <p class="muted">
                {String(chosen.RAZAO_SOCIAL ?? "")} · {dateToBr(chosen.DATA)}
              </p>
              <RowTable label="Amostras da solicitação" columns={POINTS} rows={points} empty="Sem pontos de coleta" />
              <div class="fields">
                <DateInput label="Data do faturamento" name="DATA" value={form.data} set={set("data")} />
                <DateInput label="Primeiro vencimento" name="VENCIMENTO_BOLETO" value={form.vencimento} set={set("vencimento")} />
                <TextInput label="Valor" name="VALOR" value={form.valor} set={set("valor")} hint="1.234,50" />
                <label>
                  Parcelas
                  <input name="PARCELAS" type="number" min={1} max={24} value={form.parcelas} onInput={(e) => set("parcelas")(e.currentTarget.value)} />
                </label>
                <TextInput label="Nº da NFS-e" name="NUMERO_NFSE" value={form.nfse} set={set("nfse")} />
                <TextInput label="Forma de pagamento" name="FORMA_PAGAMENTO" value={form.forma} set={set("forma")} />
                <label class="wide">
                  Amostras
                  <input name="AMOSTRAS" maxLength={50} value={form.amostras} onInput={(e) => set("amostras")(e.currentTarget.value)} />
                </label>
                <label class="wide">
                  Observação
                  <textarea name="OBS" rows={2} maxLength={1000} value={form.obs} onInput={(e) => set("obs")(e.currentTarget.value)} />
                </label>
              </div>
              <h4>Parcelas a receber</h4>
              <table class="plan" aria-label="Parcelas a receber">
                <thead>
                  <tr>
                    <th>Parcela</th>
                    <th>Vencimento</th>
                    <th class="num">Valor</th>
                  </tr>
                </thead>
                <tbody>
                  {plan.map((p, i) => (
                    <tr key={i}>
                      <td>
                        {i + 1}/{plan.length}
                      </td>
                      <td>{dateToBr(p.due)}</td>
                      <td class="num">{money(p.cents)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <div class="actions">
                <button class="primary" onClick={bill} disabled={busy || plan.length === 0}>
                  Faturar
                </button>
                <a class="button" href={`#/imprimir/solicitacao/${String(chosen.CODIGO)}`}>
                  Imprimir a solicitação
                </a>
              </div>
            </section>
          )}
        </div>
        <section class="card">
          <h3>Faturamentos</h3>
          <RowTable label="Faturamentos" columns={BILLED} rows={billed} selected={billedSel} onSelect={(i) => void pickBilled(i)} empty="Nenhum faturamento no período" />
          {billedSel !== undefined && (
            <>
              <h4>Amostras faturadas</h4>
              <RowTable label="Amostras faturadas" columns={POINTS} rows={billedPoints} empty="Sem pontos de coleta" />
            </>
          )}
        </section>
      </main>
    </>
  );
}
