// axe-core on the sources of the workspace in en-US, dark (see accessibility_window.js).
import { checkLook } from "./accessibility_window.js";

checkLook({ locale: "en-US", appearance: "dark" }, "sources");
