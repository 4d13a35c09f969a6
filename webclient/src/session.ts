// The web session: login and logout over HTTP, the user and flags of the login reply kept for the
// page's reloads, and the one Rpc every screen uses.
import {Rpc} from './rpc';
import type {Flags, Guards} from './registers';

export interface Login {
  user: Record<string, unknown>;
  permissions: Flags;
  guards: Guards;
}

const KEY = 'orvalis.login';

export function currentLogin(): Login|null {
  try {
    const l = JSON.parse(localStorage.getItem(KEY) ?? 'null');
    // A login kept from a server that sent no table of guards is asked for again.
    return l && typeof l.guards === 'object' ? l : null;
  } catch {
    return null;
  }
}

export function userName(l: Login|null): string {
  return String(l?.user?.USUARIO ?? '');
}

export async function login(user: string, password: string): Promise<Login|string> {
  let r: Response;
  try {
    r = await fetch('/api/login', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({user, password}),
    });
  } catch {
    return 'Servidor indisponível';
  }
  if (r.status === 200) {
    const l = (await r.json()) as Login;
    localStorage.setItem(KEY, JSON.stringify(l));
    return l;
  }
  try {
    const body = await r.json();
    if (typeof body?.error === 'string') return body.error;
  } catch {
    /* no body */
  }
  return `Entrada recusada (${r.status})`;
}

export async function logout(): Promise<void> {
  localStorage.removeItem(KEY);
  resetRpc();
  try {
    await fetch(
        '/api/logout', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'});
  } catch {
    /* the session ends on the server by itself */
  }
}

let rpc: Rpc|null = null;
let expiredHandler: () => void = () => {};

export function onExpired(f: () => void): void {
  expiredHandler = f;
}

export function getRpc(): Rpc {
  if (!rpc)
    rpc = new Rpc({
      onExpired: () => {
        localStorage.removeItem(KEY);
        resetRpc();
        expiredHandler();
      },
    });
  return rpc;
}

export function resetRpc(): void {
  const r = rpc;
  rpc = null;
  r?.close();
}
