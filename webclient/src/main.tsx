import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import "./style.css";
import { currentLogin, onExpired } from "./session";
import { LoginScreen } from "./screens/Login";
import { HomeScreen } from "./screens/Home";
import { ProviderScreen } from "./screens/Provider";
import { FreeQueryScreen } from "./screens/FreeQuery";
import { StatusScreen } from "./screens/Status";
import { PrintScreen, type DocKind } from "./screens/PrintDocument";
import { BillingScreen } from "./screens/Billing";
import { ReceivablesScreen } from "./screens/Receivables";
import { DispatchScreen } from "./screens/Dispatch";
import { DocumentSearch } from "./screens/DocumentSearch";
import { DocumentEditor } from "./screens/DocumentEditor";
import { PROPOSAL, REQUEST } from "./docs/config";

// The screen lives in the address (#/r/<class>?<search>), so a reload or a new login returns to it.
function useHash(): string {
  const [hash, setHash] = useState(location.hash);
  useEffect(() => {
    const f = () => setHash(location.hash);
    addEventListener("hashchange", f);
    return () => removeEventListener("hashchange", f);
  }, []);
  return hash;
}

export function go(hash: string): void {
  location.hash = hash;
}

function loginAddress(): string {
  const here = location.hash.startsWith("#/login") ? "" : location.hash;
  return "#/login" + (here && here !== "#/" ? "?next=" + encodeURIComponent(here) : "");
}

onExpired(() => go(loginAddress()));

function App() {
  const hash = useHash();
  const path = hash.replace(/^#/, "") || "/";
  const [route, query = ""] = path.split("?", 2);
  const login = currentLogin();
  if (route === "/login" || !login) {
    const next = new URLSearchParams(query).get("next") ?? (route === "/login" ? "#/" : hash || "#/");
    return <LoginScreen next={next} />;
  }
  if (route === "/sql") return <FreeQueryScreen login={login} />;
  if (route === "/status") return <StatusScreen login={login} />;
  const printed = /^\/imprimir\/(solicitacao|proposta)\/(\d+)$/.exec(route);
  if (printed) return <PrintScreen key={route} kind={printed[1] as DocKind} code={Number(printed[2])} login={login} />;
  if (route === "/faturamento") return <BillingScreen login={login} />;
  if (route === "/contas-receber") return <ReceivablesScreen login={login} />;
  if (route === "/expedicao") return <DispatchScreen login={login} />;
  if (route === "/solicitacoes") return <DocumentSearch key="s" cfg={REQUEST} query={query} login={login} />;
  if (route === "/propostas") return <DocumentSearch key="p" cfg={PROPOSAL} query={query} login={login} />;
  const doc = /^\/(solicitacao|proposta)\/([^/]+)$/.exec(route);
  if (doc) {
    const cfg = doc[1] === "proposta" ? PROPOSAL : REQUEST;
    return <DocumentEditor key={route} cfg={cfg} code={doc[2]} login={login} />;
  }
  const m = /^\/r\/([A-Za-z]+)$/.exec(route);
  if (m) return <ProviderScreen key={m[1]} cls={m[1]} query={query} login={login} />;
  return <HomeScreen login={login} />;
}

render(<App />, document.getElementById("app")!);
