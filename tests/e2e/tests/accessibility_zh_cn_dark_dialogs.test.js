// axe-core on the dialogs of the workspace in zh-CN, dark (see accessibility_window.js).
import { checkLook } from "./accessibility_window.js";

checkLook({ locale: "zh-CN", appearance: "dark" }, "dialogs");
