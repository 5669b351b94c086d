// axe-core on the sources of the workspace in zh-CN, light (see accessibility_window.js).
import { checkLook } from "./accessibility_window.js";

checkLook({ locale: "zh-CN", appearance: "light" }, "sources");
