import { useEffect, useState } from "preact/hooks";
import { getRpc, Login, logout, userName } from "../session";
import type { ConnectionState } from "../rpc";

const STATES: Record<ConnectionState, string> = {
  idle: "Conectando…",
  online: "Conectado",
  offline: "Sem conexão com o servidor, reconectando…",
};

// The socket's state, opened while a screen is shown: a screen that only listens stays live.
function useConnection(): ConnectionState {
  const [state, setState] = useState<ConnectionState>(() => getRpc().connection);
  useEffect(() => {
    const rpc = getRpc();
    const unwatch = rpc.watch(setState);
    setState(rpc.connection);
    rpc.open();
    return unwatch;
  }, []);
  return state;
}

export function TopBar({ login, title }: { login: Login; title: string }) {
  const connection = useConnection();
  return (
    <header class="top">
      <a href="#/" class="brand">
        Orvalis
      </a>
      <span class="title">{title}</span>
      <span class="spacer" />
      <span class={`connection ${connection}`} aria-live="polite" data-testid="connection" data-state={connection}>
        {STATES[connection]}
      </span>
      <span class="who">{userName(login)}</span>
      <button
        class="link"
        onClick={async () => {
          await logout();
          location.hash = "#/login";
        }}
      >
        Sair
      </button>
    </header>
  );
}
