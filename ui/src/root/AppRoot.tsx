// Placeholder until the application root is built.
export function AppRoot() {
  return <main className="app-root" />;
}
