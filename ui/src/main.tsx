import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import "./styles.css";

// No StrictMode: its double mounting would open two analytics sessions and two cameras.
const container = document.getElementById("root");
if (container) {
  createRoot(container).render(<AppRoot />);
}
