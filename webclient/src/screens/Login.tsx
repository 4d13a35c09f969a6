import { useState } from "preact/hooks";
import { login } from "../session";

export function LoginScreen({ next }: { next: string }) {
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    setError("");
    const r = await login(user, password);
    setBusy(false);
    if (typeof r === "string") {
      setError(r);
      return;
    }
    location.hash = next.startsWith("#/") && !next.startsWith("#/login") ? next : "#/";
  };
  return (
    <main class="login">
      <form class="card" onSubmit={submit}>
        <h1>Orvalis</h1>
        <p class="muted">Laboratório — entrada no sistema</p>
        <label>
          Usuário
          <input name="user" autoComplete="username" autoFocus value={user} onInput={(e) => setUser(e.currentTarget.value)} />
        </label>
        <label>
          Senha
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="primary" disabled={busy || !user}>
          {busy ? "Entrando…" : "Entrar"}
        </button>
      </form>
    </main>
  );
}
