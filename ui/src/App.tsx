export function App() {
  return <div className="app-root">Lanternwick</div>;
}
