import { Login, logout, userName } from "../session";

export function TopBar({ login, title }: { login: Login; title: string }) {
  return (
    <header class="top">
      <a href="#/" class="brand">
        Orvalis
      </a>
      <span class="title">{title}</span>
      <span class="spacer" />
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
