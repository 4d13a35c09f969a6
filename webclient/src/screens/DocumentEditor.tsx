import { useEffect, useRef, useState } from "preact/hooks";
import { getRpc, Login } from "../session";
import type { Field } from "../provider";
import type { Rec } from "../pending";
import { CONNECTION_LOST, LOGIN_REQUIRED, PERMISSION_REFUSED, RpcError } from "../rpc";
import { brToDate, dateToBr, decimalToBr } from "../format";
import { fieldLabel } from "../labels";
import { applyAll, type CompoundResult, firstFailure, type SaveSet } from "../docs/api";
import { LOOKUPS, STATUS_TEXT, type DocConfig } from "../docs/config";
import {
  campaigns,
  copySets,
  type Doc,
  emptyDoc,
  isDirty,
  type Item,
  loadDoc,
  newItem,
  nextNumber,
  now,
  type ParamItem,
  recompute,
  saveSets,
  today,
  type WriteFields,
  writeFields,
} from "../docs/model";
import { parseValue, showValue } from "./Provider";
import { Lookup } from "./Lookup";
import { TopBar } from "./TopBar";
import { useShownText } from "./shownText";

const LABELS: Record<string, string> = {
  NUMERO_SOLICIT: "Número",
  N_PROPOSTA: "Número",
  EXIGENCIA: "Exigência",
  PRAZO_COLETA: "Prazo de coleta",
  FORMA_PAGAMENTO: "Forma de pagamento",
  REALIZA_ENSAIOS: "Realização dos ensaios",
  PROP_COMERCIAL: "Proposta comercial",
  DIST_APRO_LAB: "Distância aproximada do laboratório",
  DIST_LABORATORIO: "Distância do laboratório",
  FORMA_ENTREGA_REL: "Forma de entrega do relatório",
  FORMA_AUT_CLIENTE: "Forma de autorização do cliente",
  MOTIVO_SOLICITA: "Motivo da solicitação",
  RESULTADO_AVALIACAO: "Resultado da avaliação",
  RESPONSAVEL_ATENDIMENTO: "Responsável pelo atendimento",
  OBS: "Observações",
  LOCAL_COLETA: "Local de coleta",
  COD_IDENTIFICADOR: "Identificador",
  ID_FRASCO: "Frasco",
  ID_AMOSTRA: "Identificação da amostra",
};
const label = (name: string) => LABELS[name] ?? fieldLabel(name);
const money = (v: unknown) => `R$ ${decimalToBr(v ?? "0.00")}`;
const same = (a: unknown, b: unknown) => (a ?? null) === (b ?? null);
const writable = (f: Field) => f.ProviderFlags.includes("U") && !f.ReadOnly && !f.AutoInc && !f.Hidden;

// A message for the next screen (the editor opened again after a save or a copy).
let flash = "";

function insertedKey(r: CompoundResult): unknown {
  const keys = r.Sets[0]?.Inserted?.[0]?.Keys ?? {};
  return keys.CODIGO ?? Object.values(keys)[0];
}

function FieldBox({ f, name, value, disabled, onCommit }: { f: Field; name?: string; value: unknown; disabled: boolean; onCommit: (v: unknown) => void }) {
  const [text, setText] = useShownText(value, (v) => showValue(f, v));
  const [bad, setBad] = useState(false);
  const commit = () => {
    const v = parseValue(f, text);
    setBad(v === undefined);
    if (v !== undefined && !same(v, value)) onCommit(v);
  };
  const props = {
    name: name ?? f.Name,
    value: text,
    disabled,
    maxLength: f.Type === "string" || f.Type === "fixedstring" ? f.Size : undefined,
    class: bad ? "invalid" : "",
    placeholder: f.Type === "date" ? "dd/mm/aaaa" : "",
    onInput: (e: Event) => setText((e.currentTarget as HTMLInputElement).value),
    onBlur: commit,
  };
  const long = f.Type === "string" && (f.Size ?? 0) > 150;
  return (
    <label class={long ? "wide" : ""}>
      {label(f.Name)}
      {long ? <textarea rows={2} {...props} /> : <input {...props} onKeyDown={(e) => e.key === "Enter" && commit()} />}
    </label>
  );
}

export function DocumentEditor({ cfg, code, login }: { cfg: DocConfig; code: string; login: Login }) {
  const rpc = getRpc();
  const [w, setW] = useState<WriteFields | null>(null);
  const [doc, setDocState] = useState<Doc | null>(null);
  const docRef = useRef<Doc | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState(() => {
    const f = flash;
    flash = "";
    return f;
  });
  const [busy, setBusy] = useState(false);
  const [copy, setCopy] = useState<{ number: string; date: string } | null>(null);

  const setDoc = (d: Doc | null) => {
    docRef.current = d;
    setDocState(d);
  };
  const update = (fn: (d: Doc) => Doc) => {
    if (docRef.current) setDoc(fn(docRef.current));
  };

  const fail = (e: unknown) => {
    if (e instanceof RpcError && e.code === LOGIN_REQUIRED) return;
    if (e instanceof RpcError && e.code === PERMISSION_REFUSED) setError(`Acesso negado pelo servidor: ${e.message}`);
    else setError(e instanceof Error ? e.message : String(e));
  };

  const load = async () => {
    const wf = await writeFields(rpc, cfg);
    setW(wf);
    if (code === "nova") {
      setDoc(emptyDoc(cfg, await nextNumber(rpc, cfg)));
      return;
    }
    const d = /^\d+$/.test(code) ? await loadDoc(rpc, cfg, Number(code)) : null;
    if (!d) setError(`${cfg.title} ${code} não encontrada`);
    setDoc(d);
  };

  useEffect(() => {
    load().catch(fail);
  }, [cfg, code]);

  // Leaving the page with unsaved changes asks first.
  const dirtyNow = doc !== null && w !== null && isDirty(doc, w);
  useEffect(() => {
    if (!dirtyNow) return;
    const ask = (e: BeforeUnloadEvent) => e.preventDefault();
    addEventListener("beforeunload", ask);
    return () => removeEventListener("beforeunload", ask);
  }, [dirtyNow]);

  if (!doc || !w)
    return (
      <>
        <TopBar login={login} title={cfg.title} />
        <main class="doc">
          {error ? (
            <p class="error" role="alert">
              {error}
            </p>
          ) : (
            <p class="muted">Carregando…</p>
          )}
          <a href={cfg.searchRoute}>Voltar à pesquisa</a>
        </main>
      </>
    );

  const m = doc.master;
  const saved = m.orig !== null;
  const st = cfg.status;
  const closed = st !== undefined && String(m.cur[st.field] ?? "").trim() === st.closed;
  const dirty = isDirty(doc, w);
  const ro = closed || busy;
  const fieldOf = (fields: Field[], name: string): Field => fields.find((f) => f.Name === name) ?? { Name: name, Type: "string", ProviderFlags: ["U"], ReadOnly: false, Required: false, Hidden: false, AutoInc: false };

  const setMaster = (name: string, v: unknown) => update((d) => ({ ...d, master: { ...d.master, cur: { ...d.master.cur, [name]: v } } }));
  const setPoint = (id: string, vals: Rec) => update((d) => ({ ...d, points: d.points.map((p) => (p.id === id ? { ...p, cur: { ...p.cur, ...vals } } : p)) }));

  const addPoint = () =>
    update((d) => {
      const n = d.points.filter((p) => !p.deleted).length + 1;
      const p = newItem({ ...cfg.points.defaults, COD_IDENTIFICADOR: `PT${String(n).padStart(2, "0")}`, ID_FRASCO: n, [cfg.points.value]: "0.00" });
      return recompute(cfg, { ...d, points: [...d.points, p] }, new Map([[p.id, 1]]));
    });
  const removePoint = (id: string) =>
    update((d) =>
      recompute(cfg, {
        ...d,
        points: d.points.filter((p) => p.id !== id || p.orig).map((p) => (p.id === id ? { ...p, deleted: true } : p)),
        params: d.params.filter((p) => p.point !== id || p.orig),
      }),
    );
  const addParam = (point: string, r: Rec) =>
    update((d) => {
      if (d.params.some((p) => p.point === point && !p.deleted && same(p.cur.COD_PARAMETRO, r.CODIGO))) return d;
      const p: ParamItem = {
        ...newItem({ COD_PARAMETRO: r.CODIGO, PARAMETRO: r.PARAMETRO, METODOLOGIA: r.METODOLOGIA, UNIDADE: r.UNIDADE, CUSTO: r.CUSTO }),
        point,
      };
      const pt = d.points.find((x) => x.id === point);
      const n = new Map(pt ? [[pt.id, campaigns(cfg, pt)]] : []);
      return recompute(cfg, { ...d, params: [...d.params, p] }, n);
    });
  const removeParam = (id: string) =>
    update((d) => {
      const p = d.params.find((x) => x.id === id);
      const pt = d.points.find((x) => x.id === p?.point);
      const n = new Map(pt ? [[pt.id, campaigns(cfg, pt)]] : []);
      return recompute(cfg, { ...d, params: d.params.filter((x) => x.id !== id || x.orig).map((x) => (x.id === id ? { ...x, deleted: true } : x)) }, n);
    });
  const setCampaigns = (id: string, n: number) => update((d) => recompute(cfg, d, new Map([[id, Math.max(1, n)]])));
  const addExtra = (r: Rec) =>
    update((d) => {
      if (d.extras.some((e) => !e.deleted && same(e.cur[cfg.extras.code], r[cfg.extras.lookup.code]))) return d;
      return { ...d, extras: [...d.extras, newItem({ [cfg.extras.code]: r[cfg.extras.lookup.code], [cfg.extras.text]: r[cfg.extras.text] })] };
    });
  const removeExtra = (id: string) => update((d) => ({ ...d, extras: d.extras.filter((e) => e.id !== id || e.orig).map((e) => (e.id === id ? { ...e, deleted: true } : e)) }));

  const missing = (d: Doc): string | null => {
    if (!String(d.master.cur[cfg.master.number] ?? "").trim()) return "Informe o número";
    if (!d.master.cur[cfg.master.date]) return "Informe a data";
    if (d.master.cur[cfg.master.client] == null) return "Escolha o cliente";
    for (const p of d.points) {
      if (p.deleted) continue;
      if (!String(p.cur.LOCAL_COLETA ?? "").trim()) return "Informe o local de coleta de cada ponto";
      if (p.cur.COD_MATRIZ == null || p.cur.COD_PORTARIA == null) return `Escolha a matriz e a resolução do ponto "${p.cur.LOCAL_COLETA}"`;
    }
    return null;
  };

  // One compound save; on any refusal nothing is written and the page keeps what was typed.
  async function apply(sets: SaveSet[], done: (r: CompoundResult) => Promise<void>) {
    setBusy(true);
    setError("");
    setNotice("");
    try {
      const r = await applyAll(rpc, sets);
      if (r.ErrorCount === 0) await done(r);
      else setError(`Nada foi salvo. ${firstFailure(sets, r)}`);
    } catch (err) {
      if (err instanceof RpcError && err.code === CONNECTION_LOST)
        setError("A conexão caiu durante o envio: abra o documento de novo e confira antes de salvar outra vez.");
      else if (err instanceof RpcError && err.code !== LOGIN_REQUIRED) setError(`Nada foi salvo. ${err.message}`);
      else fail(err);
    } finally {
      setBusy(false);
    }
  }

  const reopenAt = async (key: unknown, message: string) => {
    if (String(key) === code) {
      await load().catch(fail);
      setNotice(message);
    } else {
      flash = message;
      location.hash = `${cfg.editRoute}${key}`;
    }
  };

  async function save() {
    const d = docRef.current!;
    const why = missing(d);
    if (why) {
      setError(why);
      return;
    }
    const sets = saveSets(cfg, d, w!);
    if (sets.length === 0) return;
    await apply(sets, (r) => reopenAt(saved ? m.orig!.CODIGO : insertedKey(r), `${cfg.title} salva`));
  }

  async function setClosed(close: boolean) {
    const s = cfg.status!;
    const d = docRef.current!;
    const next = {
      ...d,
      master: {
        ...d.master,
        cur: close
          ? { ...d.master.cur, [s.field]: s.closed, [s.closedAt]: now(), [s.closedBy]: login.user.CODIGO ?? null }
          : { ...d.master.cur, [s.field]: s.open, [s.reopenedAt]: now(), [s.reopenedBy]: login.user.CODIGO ?? null },
      },
    };
    await apply(saveSets(cfg, next, w!), () => reopenAt(m.orig!.CODIGO, close ? `${cfg.title} fechada` : `${cfg.title} reaberta`));
  }

  async function startCopy() {
    setError("");
    try {
      setCopy({ number: await nextNumber(rpc, cfg), date: dateToBr(today()) });
    } catch (err) {
      fail(err);
    }
  }

  async function doCopy() {
    if (!copy) return;
    const date = brToDate(copy.date);
    if (!date || !copy.number.trim()) {
      setError("Informe o número e a data (dd/mm/aaaa) da cópia");
      return;
    }
    const from = String(m.orig![cfg.master.number] ?? "");
    let cw: WriteFields;
    try {
      cw = await writeFields(rpc, cfg, true);
    } catch (err) {
      fail(err);
      return;
    }
    setCopy(null);
    await apply(copySets(cfg, docRef.current!, cw, copy.number.trim(), date), (r) => reopenAt(insertedKey(r), `Cópia de ${from} criada`));
  }

  const masterFields = w.master.filter((f) => writable(f) && !cfg.master.special.includes(f.Name));
  const livePoints = doc.points.filter((p) => !p.deleted);
  const clientName = String(m.cur.RAZAO_SOCIAL ?? m.cur.NOME_DO_CLIENTE ?? "");
  const userText = (v: unknown) => (v == null ? "" : same(v, login.user.CODIGO) ? String(login.user["NOME COMPLETO"] ?? login.user.USUARIO) : `usuário ${v}`);
  const title = saved ? `${cfg.title} ${m.orig![cfg.master.number] ?? ""}` : cfg.kind === "proposta" ? "Nova proposta" : "Nova solicitação";

  return (
    <>
      <TopBar login={login} title={title} />
      <main class="doc">
        <div class="toolbar sticky">
          <a href={cfg.searchRoute}>← {cfg.plural}</a>
          <span class="spacer" />
          {dirty && <span class="pending">Alterações não salvas</span>}
          <button class="primary" onClick={save} disabled={busy || closed || !dirty}>
            Salvar
          </button>
          {saved && (
            <button onClick={() => load().catch(fail)} disabled={busy || !dirty}>
              Descartar
            </button>
          )}
          {saved && (
            <button onClick={startCopy} disabled={busy || dirty} title={dirty ? "Salve ou descarte as alterações antes" : ""}>
              Salvar como
            </button>
          )}
          {saved && st && (
            <button onClick={() => setClosed(!closed)} disabled={busy || dirty}>
              {closed ? `Reabrir ${cfg.title.toLowerCase()}` : `Fechar ${cfg.title.toLowerCase()}`}
            </button>
          )}
          {saved && (
            <a class="button" href={`${cfg.printRoute}${m.orig!.CODIGO}`}>
              Imprimir
            </a>
          )}
        </div>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        {notice && (
          <p class="ok" role="status">
            {notice}
          </p>
        )}

        <section class="card master" aria-label={cfg.title}>
          <div class="fields">
            <FieldBox f={fieldOf(w.master, cfg.master.number)} name="NUMERO" value={m.cur[cfg.master.number]} disabled={ro} onCommit={(v) => setMaster(cfg.master.number, v)} />
            <FieldBox f={fieldOf(w.master, cfg.master.date)} name="DATA" value={m.cur[cfg.master.date]} disabled={ro} onCommit={(v) => setMaster(cfg.master.date, v)} />
            <div class="client">
              <Lookup
                source={LOOKUPS.client}
                label="Cliente *"
                name="cliente"
                shown={clientName}
                disabled={ro}
                onPick={(r) => update((d) => ({ ...d, master: { ...d.master, cur: { ...d.master.cur, [cfg.master.client]: r.CODIGO, RAZAO_SOCIAL: r.RAZAO_SOCIAL, NOME_DO_CLIENTE: r.NOME_DO_CLIENTE, CNPJ: r.CNPJ } } }))}
              />
              {m.cur.CNPJ ? <small class="muted">CNPJ {String(m.cur.CNPJ)}</small> : null}
            </div>
            {st && (
              <div class="state" data-testid="situacao">
                <span>Situação</span>
                <b>{STATUS_TEXT[String(m.cur[st.field] ?? "").trim()] ?? "—"}</b>
                {m.cur[st.closedAt] ? (
                  <small>
                    Fechada em {dateToBr(m.cur[st.closedAt])} por {userText(m.cur[st.closedBy])}
                  </small>
                ) : null}
                {m.cur[st.reopenedAt] ? (
                  <small>
                    Reaberta em {dateToBr(m.cur[st.reopenedAt])} por {userText(m.cur[st.reopenedBy])}
                  </small>
                ) : null}
              </div>
            )}
          </div>
          <details open>
            <summary>Dados da {cfg.title.toLowerCase()}</summary>
            <div class="fields">
              {masterFields.map((f) => (
                <FieldBox key={f.Name} f={f} value={m.cur[f.Name]} disabled={ro} onCommit={(v) => setMaster(f.Name, v)} />
              ))}
            </div>
          </details>
        </section>

        <section class="points" aria-label="Pontos de coleta">
          <h3>Pontos de coleta</h3>
          {livePoints.length === 0 && <p class="muted">Nenhum ponto de coleta.</p>}
          {livePoints.map((p, i) => (
            <PointCard
              key={p.id}
              cfg={cfg}
              index={i}
              point={p}
              params={doc.params.filter((x) => x.point === p.id && !x.deleted)}
              w={w}
              ro={ro}
              set={(vals) => setPoint(p.id, vals)}
              remove={() => removePoint(p.id)}
              addParam={(r) => addParam(p.id, r)}
              removeParam={removeParam}
              setCampaigns={(n) => setCampaigns(p.id, n)}
            />
          ))}
          <button onClick={addPoint} disabled={ro}>
            Adicionar ponto de coleta
          </button>
        </section>

        <section class="card extras" aria-label={cfg.extras.title}>
          <h3>{cfg.extras.title}</h3>
          <ul>
            {doc.extras
              .filter((e) => !e.deleted)
              .map((e) => (
                <li key={e.id}>
                  <b>{String(e.cur[cfg.extras.code] ?? "")}</b> {String(e.cur[cfg.extras.text] ?? "")}
                  <button class="remove" title="Remover" aria-label={`Remover ${e.cur[cfg.extras.code]}`} onClick={() => removeExtra(e.id)} disabled={ro}>
                    ×
                  </button>
                </li>
              ))}
          </ul>
          <Lookup source={cfg.extras.lookup} label={cfg.extras.add} name="extra" shown="" keepText={false} disabled={ro} onPick={addExtra} />
        </section>

        <section class="card totals" aria-label="Totais">
          <span>
            Pontos de coleta: <b data-testid="count">{String(m.cur[cfg.master.count] ?? livePoints.length)}</b>
          </span>
          <span>
            Valor total: <b data-testid="total">{money(m.cur[cfg.master.total])}</b>
          </span>
        </section>

        {copy && (
          <div class="modal" role="dialog" aria-modal="true" aria-label="Salvar como">
            <div class="card copy">
              <h3>Salvar como</h3>
              <p>
                Uma nova {cfg.title.toLowerCase()} com os mesmos pontos, parâmetros e {cfg.extras.title.toLowerCase()} de {String(m.orig![cfg.master.number] ?? "")}.
              </p>
              <label>
                Número da nova {cfg.title.toLowerCase()}
                <input name="copia-numero" value={copy.number} onInput={(e) => setCopy({ ...copy, number: e.currentTarget.value })} />
              </label>
              <label>
                Data
                <input name="copia-data" value={copy.date} placeholder="dd/mm/aaaa" onInput={(e) => setCopy({ ...copy, date: e.currentTarget.value })} />
              </label>
              <div class="actions">
                <button class="primary" onClick={doCopy}>
                  Criar cópia
                </button>
                <button onClick={() => setCopy(null)}>Cancelar</button>
              </div>
            </div>
          </div>
        )}
      </main>
    </>
  );
}

function PointCard({
  cfg,
  index,
  point,
  params,
  w,
  ro,
  set,
  remove,
  addParam,
  removeParam,
  setCampaigns,
}: {
  cfg: DocConfig;
  index: number;
  point: Item;
  params: ParamItem[];
  w: WriteFields;
  ro: boolean;
  set: (vals: Rec) => void;
  remove: () => void;
  addParam: (r: Rec) => void;
  removeParam: (id: string) => void;
  setCampaigns: (n: number) => void;
}) {
  const c = point.cur;
  const field = (name: string) => w.points.find((f) => f.Name === name);
  return (
    <article class="card point" aria-label={`Ponto ${index + 1}`} data-point={index + 1}>
      <header>
        <h4>
          Ponto {index + 1}
          {c.LOCAL_COLETA ? `: ${c.LOCAL_COLETA}` : ""}
        </h4>
        <span class="spacer" />
        <button class="danger-link" onClick={remove} disabled={ro}>
          Remover ponto
        </button>
      </header>
      <div class="fields">
        {cfg.points.fields.map((name) => {
          const f = field(name);
          return f ? <FieldBox key={name} f={f} value={c[name]} disabled={ro} onCommit={(v) => set({ [name]: v })} /> : null;
        })}
        <Lookup source={LOOKUPS.matrix} label="Matriz *" name="matriz" shown={String(c.MATRIZ ?? "")} disabled={ro} onPick={(r) => set({ COD_MATRIZ: r.CODIGO, MATRIZ: r.DESCRICAO })} />
        <Lookup source={LOOKUPS.regulation} label="Resolução *" name="resolucao" shown={String(c.PORTARIA ?? "")} disabled={ro} onPick={(r) => set({ COD_PORTARIA: r.CODIGO, PORTARIA: r.DESCRICAO })} />
      </div>
      <table class="params">
        <thead>
          <tr>
            <th>Parâmetro</th>
            <th>Metodologia</th>
            <th>Unidade</th>
            <th class="num">Custo</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {params.map((p) => (
            <tr key={p.id} class={p.orig ? "" : "new"}>
              <td>{String(p.cur.PARAMETRO ?? `parâmetro ${p.cur.COD_PARAMETRO}`)}</td>
              <td>{String(p.cur.METODOLOGIA ?? "")}</td>
              <td>{String(p.cur.UNIDADE ?? "")}</td>
              <td class="num">{money(p.cur.CUSTO)}</td>
              <td>
                <button class="remove" title="Remover" aria-label={`Remover ${p.cur.PARAMETRO}`} onClick={() => removeParam(p.id)} disabled={ro}>
                  ×
                </button>
              </td>
            </tr>
          ))}
          {params.length === 0 && (
            <tr>
              <td colSpan={5} class="muted">
                Nenhum parâmetro.
              </td>
            </tr>
          )}
        </tbody>
      </table>
      <div class="point-foot">
        <Lookup source={LOOKUPS.parameter} label="Adicionar parâmetro" name="parametro" shown="" keepText={false} disabled={ro} onPick={addParam} />
        <span class="spacer" />
        {cfg.points.total ? (
          <>
            <label class="campaigns">
              Campanhas
              <input name="campanhas" type="number" min={1} value={campaigns(cfg, point)} disabled={ro} onChange={(e) => setCampaigns(Number(e.currentTarget.value) || 1)} />
            </label>
            <span>
              Unitário <b>{money(c[cfg.points.value])}</b>
            </span>
            <span>
              Total do ponto <b data-testid="point-total">{money(c[cfg.points.total])}</b>
            </span>
          </>
        ) : (
          <span>
            Valor da amostra <b data-testid="point-total">{money(c[cfg.points.value])}</b>
          </span>
        )}
      </div>
    </article>
  );
}
