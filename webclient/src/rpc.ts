// JSON-RPC over the web face's one WebSocket. Every screen calls the server through this module.

export class RpcError extends Error {
  constructor(
      readonly code: number,
      message: string,
  ) {
    super(message);
  }
}

// The session ended on the server (expired or logged out elsewhere).
export const LOGIN_REQUIRED = -32001;
export const PERMISSION_REFUSED = -32003;
// The socket dropped while the request was on the wire: it may or may not have run.
export const CONNECTION_LOST = -1;

interface Waiting {
  resolve: (v: unknown) => void;
  reject: (e: RpcError) => void;
  timer: ReturnType<typeof setTimeout>;
  text: string;
  sent: boolean;
}

export interface RpcOptions {
  url?: string;
  timeoutMs?: number;
  onExpired?: () => void;
  onState?: (connected: boolean) => void;
}

// A notification the server sends unasked (no id), e.g. Session.Changed.
export type NoticeListener = (method: string, params: unknown) => void;

// The client's own notice, never the server's: the socket is back after a drop, and whatever the
// server announced meanwhile may have been lost with the old socket. Everything may have changed.
export const RECONNECTED = 'Rpc.Reconnected';

// idle: no socket opened yet.
export type ConnectionState = 'idle'|'online'|'offline';
export type StateWatcher = (state: ConnectionState) => void;

export class Rpc {
  private listeners = new Set<NoticeListener>();
  private watchers = new Set<StateWatcher>();
  private ws: WebSocket|null = null;
  private nextId = 1;
  private waiting = new Map<number, Waiting>();
  private retryMs = 250;
  private closed = false;
  private retryTimer: ReturnType<typeof setTimeout>|null = null;
  private state: ConnectionState = 'idle';
  private wasOpen = false;

  constructor(private readonly opts: RpcOptions = {}) {}

  get connection(): ConnectionState {
    return this.state;
  }

  // Calls `f` with every change of the connection's state until the returned function is called.
  watch(f: StateWatcher): () => void {
    this.watchers.add(f);
    return () => this.watchers.delete(f);
  }

  // Opens the socket without a call, for screens that only listen; a pending retry keeps its pause.
  open(): void {
    if (!this.ws && !this.retryTimer) this.flush();
  }

  call<T = unknown>(method: string, params?: unknown, timeoutMs?: number): Promise<T> {
    const id = this.nextId++;
    const text = JSON.stringify({jsonrpc: '2.0', id, method, params: params ?? {}});
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(
          () => this.settle(id, new RpcError(-2, 'O servidor não respondeu a tempo')),
          timeoutMs ?? this.opts.timeoutMs ?? 120_000,
      );
      this.waiting.set(
          id, {resolve: resolve as (v: unknown) => void, reject, timer, text, sent: false});
      this.flush();
    });
  }

  // Calls `f` with every notification until the returned function is called.
  listen(f: NoticeListener): () => void {
    this.listeners.add(f);
    this.open();
    return () => this.listeners.delete(f);
  }

  // Ends the socket for good (logout); waiting calls fail.
  close(): void {
    this.closed = true;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.watchers.clear();
    this.ws?.close();
    this.ws = null;
    for (const id of [...this.waiting.keys()])
      this.settle(id, new RpcError(CONNECTION_LOST, 'Sessão encerrada'));
  }

  private flush(): void {
    if (this.closed) return;
    if (!this.ws) {
      this.connect();
      return;
    }
    if (this.ws.readyState !== WebSocket.OPEN) return;
    for (const w of this.waiting.values()) {
      if (w.sent) continue;
      w.sent = true;
      this.ws.send(w.text);
    }
  }

  private connect(): void {
    const base = this.opts.url ??
        `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/api/ws`;
    const ws = new WebSocket(base);
    this.ws = ws;
    ws.onopen = () => {
      this.retryMs = 250;
      const again = this.wasOpen;
      this.wasOpen = true;
      this.setState('online');
      this.flush();
      if (again) this.notify(RECONNECTED, {});
    };
    ws.onmessage = (ev) => this.receive(String(ev.data));
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.setState('offline');
      // A request already on the wire may have run: never resend it on its own.
      for (const [id, w] of this.waiting)
        if (w.sent)
          this.settle(id, new RpcError(CONNECTION_LOST, 'Conexão perdida com o servidor'));
      void this.afterDrop();
    };
  }

  // The upgrade of an expired session is refused without a reason the page can read: ask over HTTP.
  // Otherwise the socket comes back whether or not a call waits: a screen may only be listening.
  private async afterDrop(): Promise<void> {
    if (this.closed) return;
    const expired = await sessionExpired();
    if (this.closed) return;
    if (expired) {
      this.expire();
      return;
    }
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.flush();
    }, this.retryMs);
    this.retryMs = Math.min(this.retryMs * 2, 10_000);
  }

  private setState(state: ConnectionState): void {
    if (state === this.state) return;
    this.state = state;
    this.opts.onState?.(state === 'online');
    for (const f of [...this.watchers]) f(state);
  }

  private notify(method: string, params: unknown): void {
    for (const f of [...this.listeners]) {
      try {
        f(method, params);
      } catch {
        /* one screen's failure is not the socket's */
      }
    }
  }

  private expire(): void {
    for (const id of [...this.waiting.keys()])
      this.settle(id, new RpcError(LOGIN_REQUIRED, 'login required'));
    this.opts.onExpired?.();
  }

  private receive(text: string): void {
    let msg: {
      id?: number;
      method?: string;
      params?: unknown;
      result?: unknown;
      error?: {code: number; message: string};
    };
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof msg.id !== 'number') {
      if (typeof msg.method === 'string' && msg.id === undefined) {
        this.notify(msg.method, msg.params);
        return;
      }
      if (msg.error?.code === LOGIN_REQUIRED) this.expire();
      return;
    }
    if (msg.error) {
      this.settle(msg.id, new RpcError(msg.error.code, msg.error.message));
      if (msg.error.code === LOGIN_REQUIRED) this.expire();
    } else {
      const w = this.waiting.get(msg.id);
      if (!w) return;
      clearTimeout(w.timer);
      this.waiting.delete(msg.id);
      w.resolve(msg.result);
    }
  }

  private settle(id: number, err: RpcError): void {
    const w = this.waiting.get(id);
    if (!w) return;
    clearTimeout(w.timer);
    this.waiting.delete(id);
    w.reject(err);
  }
}

async function sessionExpired(): Promise<boolean> {
  try {
    const r = await fetch('/api/rpc', {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({jsonrpc: '2.0', id: 0, method: 'TProviderMatriz.AS_GetProviderNames'}),
    });
    return r.status === 401;
  } catch {
    return false;
  }
}
