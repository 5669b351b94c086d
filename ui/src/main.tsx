import { createRoot } from "react-dom/client";
import "./styles.css";

function App() {
  return <main className="app-shell">Tarnivell</main>;
}

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(<App />);
}
