import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { beginStartupLoad } from "./app/useAppBootstrap";
import "./styles.css";

// No StrictMode: its double mounting would open two analytics sessions and two cameras.
const container = document.getElementById("root");
if (container) {
  beginStartupLoad();
  createRoot(container).render(<AppRoot />);
}
