import { openSubsystems } from "../registers";
import { Login, userName } from "../session";
import { TopBar } from "./TopBar";

export function HomeScreen({ login }: { login: Login }) {
  const subsystems = openSubsystems(login.permissions ?? {}, login.guards ?? {});
  return (
    <>
      <TopBar login={login} title="Início" />
      <main class="home">
        <h2>Olá, {String(login.user["NOME COMPLETO"] ?? userName(login))}</h2>
        {subsystems.length === 0 && <p class="muted">Nenhum módulo liberado para este usuário.</p>}
        <div class="menus">
          {subsystems.map((s) => (
            <section class="card menu" key={s.title} data-subsystem={s.menu}>
              <h3>{s.title}</h3>
              <ul>
                {s.registers.map((r) => (
                  <li key={r.cls}>
                    <a href={r.route ?? `#/r/${r.cls}`} data-class={r.cls}>
                      {r.title}
                    </a>
                  </li>
                ))}
              </ul>
            </section>
          ))}
          {login.permissions?.CONF_GERAIS === true && (
            <section class="card menu" data-subsystem="SERVIDOR">
              <h3>Servidor</h3>
              <ul>
                <li>
                  <a href="#/status">Estado do servidor</a>
                </li>
              </ul>
            </section>
          )}
          <section class="card menu" data-subsystem="CONSULTAS">
            <h3>Consultas</h3>
            <ul>
              <li>
                <a href="#/sql">Pesquisa livre</a>
              </li>
            </ul>
          </section>
        </div>
      </main>
    </>
  );
}
