import { useEffect, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import "../print.css";
import type { Login } from "../session";
import { dateToBr } from "../format";
import { RpcError, LOGIN_REQUIRED, PERMISSION_REFUSED } from "../rpc";
import { TopBar } from "./TopBar";
import { money, sumCents, toCents } from "./BillingMath";
import { readAll, readOptional, type Row } from "./PrintData";

export type DocKind = "solicitacao" | "proposta";

interface DocData {
  master: Row;
  points: Row[];
  params: Row[];
  notes: Row[]; // analyses of a request, considerations of a proposal
  issuer: Row | null; // null: the user's flags do not open the issuer's register
  settings: Row | null;
}

const SETS: Record<DocKind, { master: string; points: string; params: string; notes: string; param: string }> = {
  solicitacao: {
    master: "TProviderImprimeSolicitacao",
    points: "TProviderImprimeSolicitacaoPontoColeta",
    params: "TProviderImprimeSolicitacaoParametro",
    notes: "TProviderImprimeSolicitacaoAnalise",
    param: "COD_SOLICITACAO",
  },
  proposta: {
    master: "TProviderImprimeProposta",
    points: "TProviderImprimePropostaPontoColeta",
    params: "TProviderImprimePropostaParametro",
    notes: "TProviderImprimePropostaConsideracao",
    param: "COD_PROPOSTA_COMERCIAL",
  },
};

async function load(kind: DocKind, code: number): Promise<DocData | null> {
  const s = SETS[kind];
  const p = [{ Name: s.param, Value: code }];
  // One read per module at a time; different modules may run side by side.
  const [master, points, params, notes, issuer, settings] = await Promise.all([
    readAll(s.master, p),
    readAll(s.points, p),
    readAll(s.params, p),
    readAll(s.notes, p),
    readOptional("TProviderEmitente"),
    readOptional("TProviderConfiguracoes"),
  ]);
  if (master.rows.length === 0) return null;
  return {
    master: master.rows[0],
    points: points.rows,
    params: params.rows,
    notes: notes.rows,
    issuer: issuer ? issuer[0] ?? {} : null,
    settings: settings ? settings[0] ?? {} : null,
  };
}

const text = (v: unknown) => (v === null || v === undefined ? "" : String(v).trim());
const join = (parts: unknown[], sep: string) => parts.map(text).filter(Boolean).join(sep);

const MONTHS = ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"];
export function longDate(iso: unknown): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(iso));
  return m ? `${Number(m[3])} de ${MONTHS[Number(m[2]) - 1]} de ${m[1]}` : "";
}

// The file name the browser's "save as PDF" offers: the document's kind and number.
export function pdfName(kind: DocKind, number: unknown, code: number): string {
  const n = text(number).replace(/[^0-9A-Za-z-]+/g, "-").replace(/^-+|-+$/g, "");
  return `${kind === "solicitacao" ? "Solicitacao" : "Proposta"}-${n || code}`;
}

export function PrintScreen({ kind, code, login }: { kind: DocKind; code: number; login: Login }) {
  const [data, setData] = useState<DocData | null | undefined>(undefined);
  const [error, setError] = useState("");
  useEffect(() => {
    load(kind, code)
      .then(setData)
      .catch((e) => {
        if (e instanceof RpcError && e.code === LOGIN_REQUIRED) return;
        if (e instanceof RpcError && e.code === PERMISSION_REFUSED) setError(`Acesso negado pelo servidor: ${e.message}`);
        else setError(e instanceof Error ? e.message : String(e));
      });
  }, [kind, code]);

  const title = kind === "solicitacao" ? "Solicitação de ensaio" : "Proposta comercial";
  const number = data ? (kind === "solicitacao" ? data.master.NUMERO_SOLICIT : data.master.N_PROPOSTA) : "";

  const print = () => {
    // Chromium names the saved PDF after the document's title.
    const before = document.title;
    document.title = pdfName(kind, number, code);
    const restore = () => {
      document.title = before;
      removeEventListener("afterprint", restore);
    };
    addEventListener("afterprint", restore);
    window.print();
  };

  return (
    <>
      <div class="no-print">
        <TopBar login={login} title={`${title} ${text(number)}`} />
        <div class="print-toolbar">
          <button class="primary" onClick={print} disabled={!data}>
            Imprimir
          </button>
          <button onClick={print} disabled={!data} title="No destino da impressão, escolha “Salvar como PDF”">
            Baixar PDF
          </button>
          <a class="button" href={kind === "solicitacao" ? "#/r/TProviderSolicitacao" : "#/r/TProviderProposta"}>
            Voltar
          </a>
          <span class="muted">Baixar PDF: no destino da impressão, escolha “Salvar como PDF”.</span>
        </div>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        {data === null && (
          <p class="error" role="alert">
            {kind === "solicitacao" ? "Solicitação" : "Proposta"} {code} não encontrada.
          </p>
        )}
        {data && data.issuer === null && (
          <p class="warning">O cabeçalho do laboratório não pôde ser lido: a permissão CONF_EMITENTE não está liberada para este usuário.</p>
        )}
      </div>
      {data === undefined && !error && <p class="no-print muted print-loading">Carregando o documento…</p>}
      {data && (kind === "solicitacao" ? <RequestDoc d={data} /> : <ProposalDoc d={data} />)}
    </>
  );
}

function Logo({ value }: { value: unknown }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (typeof value !== "string" || value === "" || !canvas.current) return;
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      bytes = Uint8Array.from(atob(value), (c) => c.charCodeAt(0));
    } catch {
      return;
    }
    // Drawn on a canvas: the page's content policy admits no data: or blob: images.
    createImageBitmap(new Blob([bytes]))
      .then((img) => {
        const c = canvas.current;
        if (!c) return;
        const scale = Math.min(1, 600 / img.width, 240 / img.height);
        c.width = Math.max(1, Math.round(img.width * scale));
        c.height = Math.max(1, Math.round(img.height * scale));
        c.getContext("2d")?.drawImage(img, 0, 0, c.width, c.height);
        setShown(true);
      })
      .catch(() => {});
  }, [value]);
  if (typeof value !== "string" || value === "") return null;
  return <canvas ref={canvas} class={shown ? "doc-logo" : "doc-logo pending"} aria-label="Logotipo do laboratório" />;
}

function Header({ d, title, number, date }: { d: DocData; title: string; number: unknown; date: unknown }) {
  const e = d.issuer ?? {};
  return (
    <header class="doc-header">
      <Logo value={e.IMAGEM} />
      <div class="doc-issuer">
        <strong class="doc-lab">{text(e.RAZAO_SOCIAL)}</strong>
        {text(e.NOME_FANTASIA) && <span>{text(e.NOME_FANTASIA)}</span>}
        <span>{join([e.CNPJ && `CNPJ ${text(e.CNPJ)}`, e.I_E && `I.E. ${text(e.I_E)}`, e.I_E_M && `I.M. ${text(e.I_E_M)}`], " · ")}</span>
        <span>
          {join([join([e.ENDERECO, e.NUMERO], ", "), e.COMPLEMENTO, e.BAIRRO, join([e.CIDADE, e.UF], "/"), e.CEP && `CEP ${text(e.CEP)}`], " – ")}
        </span>
        <span>{join([e.TELEFONE, e.TELEFONE2, e.CELULAR, e.EMIAL], " · ")}</span>
      </div>
      <div class="doc-title">
        <h1>{title}</h1>
        <span class="doc-number">Nº {text(number)}</span>
        <span>Data: {dateToBr(date)}</span>
      </div>
    </header>
  );
}

function Client({ m }: { m: Row }) {
  return (
    <section class="doc-section">
      <h2>Cliente</h2>
      <dl class="doc-fields">
        <Item label="Razão social" value={m.RAZAO_SOCIAL} wide />
        <Item label="Nome" value={m.NOME_DO_CLIENTE} wide />
        <Item label={m.CNPJ ? "CNPJ" : "CPF"} value={m.CNPJ || m.CPF} />
        <Item label="Código" value={m.COD_INTERNO} />
        <Item label="Endereço" value={join([join([m.ENDERECO, m.NUMERO], ", "), m.COMPLEMENTO, m.BAIRRO, join([m.CIDADE, m.UF], "/"), m.CEP && `CEP ${text(m.CEP)}`], " – ")} wide />
        <Item label="Contato" value={m.CONTATO} />
        <Item label="Telefone" value={join([m.TELEFONE, m.CELULAR], " · ")} />
        <Item label="E-mail" value={m.EMAIL} />
      </dl>
    </section>
  );
}

function Item({ label, value, wide }: { label: string; value: unknown; wide?: boolean }) {
  const t = text(value);
  if (!t) return null;
  return (
    <div class={wide ? "wide" : ""}>
      <dt>{label}</dt>
      <dd>{t}</dd>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section class="doc-section">
      <h2>{title}</h2>
      {children}
    </section>
  );
}

function PointsTable({ points, withValues }: { points: Row[]; withValues: boolean }) {
  return (
    <table class="doc-table points">
      <thead>
        <tr>
          <th>Ident.</th>
          <th>Ponto de coleta</th>
          <th>Frasco</th>
          <th>Matriz</th>
          <th>Legislação</th>
          {withValues && <th class="num">Valor unitário</th>}
          {withValues && <th class="num">Valor total</th>}
        </tr>
      </thead>
      <tbody>
        {points.map((p, i) => (
          <tr key={i}>
            <td>{text(p.COD_IDENTIFICADOR)}</td>
            <td>{text(p.LOCAL_COLETA)}</td>
            <td>{text(p.ID_FRASCO)}</td>
            <td>{text(p.MATRIZ)}</td>
            <td>{text(p.PORTARIA)}</td>
            {withValues && <td class="num">{money(p.VLR_UNITARIO)}</td>}
            {withValues && <td class="num">{money(p.VLR_TOTAL)}</td>}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function ParamsTable({ params }: { params: Row[] }) {
  return (
    <table class="doc-table params">
      <thead>
        <tr>
          <th>Ponto de coleta</th>
          <th>Parâmetro</th>
          <th>Método</th>
          <th>Unidade</th>
          <th class="num">Custo</th>
        </tr>
      </thead>
      <tbody>
        {params.map((p, i) => (
          <tr key={i}>
            <td>{join([p.COD_IDENTIFICADOR, p.LOCAL_COLETA], " – ")}</td>
            <td>{text(p.PARAMETRO)}</td>
            <td>{text(p.METODOLOGIA)}</td>
            <td>{text(p.UNIDADE)}</td>
            <td class="num">{money(p.CUSTO)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Totals({ rows }: { rows: [string, unknown][] }) {
  return (
    <dl class="doc-totals">
      {rows.map(([label, v]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{money(v)}</dd>
        </div>
      ))}
    </dl>
  );
}

function Signatures({ left, right }: { left: string; right: string }) {
  return (
    <div class="doc-signatures">
      <div>
        <span class="line" />
        {left}
      </div>
      <div>
        <span class="line" />
        {right}
      </div>
    </div>
  );
}

const STATUS: Record<string, string> = { AB: "Aberta", FE: "Fechada" };

function RequestDoc({ d }: { d: DocData }) {
  const m = d.master;
  const paramsSum = sumCents(d.params.map((p) => p.CUSTO));
  const total = toCents(m.VALOR_TOTAL) ?? paramsSum;
  const declaration = d.settings ? text(d.settings["SOLICITACAO_DECLARAÇÃO"]) : "";
  return (
    <article class="doc" data-doc="solicitacao">
      <Header d={d} title="Solicitação de ensaio" number={m.NUMERO_SOLICIT} date={m.DATA} />
      <Client m={m} />
      <Section title="Dados da solicitação">
        <dl class="doc-fields">
          <Item label="Proposta comercial" value={m.PROP_COMERCIAL} />
          <Item label="Situação" value={STATUS[text(m.STATUS)] ?? m.STATUS} />
          <Item label="Uso previsto" value={m.USO_PREVISTO} wide />
          <Item label="Exigência / legislação" value={m.EXIGENCIA} wide />
          <Item label="Distância ao laboratório" value={m.DIST_APRO_LAB} />
          <Item label="Quantidade de amostras" value={m.QTD_AMOSTRA} />
          <Item label="Amostragem" value={m.AMOSTRAGEM} />
          <Item label="Prazo de coleta" value={m.PRAZO_COLETA} />
          <Item label="Agendamento" value={m.AGENDAMENTO} wide />
          <Item label="Ensaios realizados por" value={m.REALIZA_ENSAIOS} />
          <Item label="Entrega do relatório" value={m.FORMA_ENTREGA_REL} />
          <Item label="Autorização do cliente" value={m.FORMA_AUT_CLIENTE} />
          <Item label="Responsável pelo atendimento" value={m.RESPONSAVEL_ATENDIMENTO} />
          <Item label="Forma de pagamento" value={m.FORMA_PAGAMENTO} />
          <Item label="Resultado da avaliação" value={m.RESULTADO_AVALIACAO} />
          <Item label="Observações" value={m.OBS} wide />
        </dl>
      </Section>
      <Section title={`Pontos de coleta (${d.points.length})`}>
        <PointsTable points={d.points} withValues={false} />
      </Section>
      <Section title={`Parâmetros (${d.params.length})`}>
        <ParamsTable params={d.params} />
        <Totals
          rows={[
            ["Soma dos parâmetros", paramsSum],
            ["Valor total da solicitação", total],
          ]}
        />
      </Section>
      {d.notes.length > 0 && (
        <Section title="Análise crítica">
          <ul class="doc-notes">
            {d.notes.map((n, i) => (
              <li key={i}>
                <b>{text(n.COD_ANALISE)}</b> {text(n.ANALISE_CRITICA)}
              </li>
            ))}
          </ul>
        </Section>
      )}
      {declaration && (
        <Section title="Declaração">
          <p class="doc-declaration">{declaration}</p>
        </Section>
      )}
      <Signatures left="Cliente" right={text(d.issuer?.RAZAO_SOCIAL) || "Laboratório"} />
    </article>
  );
}

function ProposalDoc({ d }: { d: DocData }) {
  const m = d.master;
  const s = d.settings ?? {};
  const pointsSum = sumCents(d.points.map((p) => p.VLR_TOTAL));
  const total = toCents(m.VLOR_PROPOSTA) ?? pointsSum;
  return (
    <article class="doc" data-doc="proposta">
      <Header d={d} title="Proposta comercial" number={m.N_PROPOSTA} date={m.DATA} />
      <Client m={m} />
      <Section title="Dados da proposta">
        <dl class="doc-fields">
          <Item label="Motivo da solicitação" value={m.MOTIVO_SOLICITA} wide />
          <Item label="Distância ao laboratório" value={m.DIST_LABORATORIO} />
          <Item label="Quantidade de pontos" value={m.QTD_PONTO} />
          <Item label="Observações" value={m.OBS} wide />
        </dl>
      </Section>
      <Section title={`Pontos de coleta (${d.points.length})`}>
        <PointsTable points={d.points} withValues />
      </Section>
      <Section title={`Parâmetros (${d.params.length})`}>
        <ParamsTable params={d.params} />
        <Totals
          rows={[
            ["Soma dos pontos", pointsSum],
            ["Valor da proposta", total],
          ]}
        />
      </Section>
      {d.notes.length > 0 && (
        <Section title="Considerações">
          <ul class="doc-notes">
            {d.notes.map((n, i) => (
              <li key={i}>{text(n.CONSIDERACAO)}</li>
            ))}
          </ul>
        </Section>
      )}
      <section class="doc-section doc-closing">
        <p>{join([text(s.PROPOSTA_CIDADE), longDate(m.DATA)], ", ")}</p>
        <p>{join([s.EMPRESA || d.issuer?.NOME_FANTASIA, s.PROPOSTA_TELEFONE, s.PROPOSTA_EMAIL], " · ")}</p>
      </section>
      <Signatures left="De acordo (cliente)" right={text(s.EMPRESA) || text(d.issuer?.RAZAO_SOCIAL) || "Laboratório"} />
    </article>
  );
}
