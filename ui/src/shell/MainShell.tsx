// Placeholder until the main shell is built.
export function MainShell() {
  return <div className="main-shell" />;
}
