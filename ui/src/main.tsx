import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { beginStartupLoad } from "./app/useAppBootstrap";
// In cascade order: a later sheet may override an earlier one.
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/topbar.css";
import "./styles/workspace.css";
import "./styles/stage.css";
import "./styles/surface.css";
import "./styles/narrow.css";

// No StrictMode: its double mounting would open two analytics sessions and two cameras.
const container = document.getElementById("root");
if (container) {
  beginStartupLoad();
  createRoot(container).render(<AppRoot />);
}
