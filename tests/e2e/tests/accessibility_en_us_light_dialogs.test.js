// axe-core on the dialogs of the workspace in en-US, light (see accessibility_window.js).
import { checkLook } from "./accessibility_window.js";

checkLook({ locale: "en-US", appearance: "light" }, "dialogs");
