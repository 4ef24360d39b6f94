// Loads a page helper script (a plain browser script from ui/, no modules)
// into a fresh `vm` context and returns what it defines.
//
//   const { formatSize } = loadScript("models_helpers.js");
//
// Top-level `function` and `var` declarations become properties of the
// context, so they come back as they are; `const`/`let`/`class` at the top
// level do not (put those behind one `var Name = {...}` namespace). A
// script that ends with
//   if (typeof module !== "undefined") module.exports = {...};
// gets that object returned instead. `globals` are put into the context
// before the script runs (e.g. a stub of `window` or `Intl`).
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");

export function loadScript(file, globals = {}) {
  const full = path.isAbsolute(file) ? file : path.join(uiDir, file);
  const module = { exports: {} };
  const initialExports = module.exports;
  const context = vm.createContext({ console, module, ...globals });
  vm.runInContext(readFileSync(full, "utf8"), context, { filename: full });
  if (module.exports !== initialExports || Object.keys(module.exports).length > 0) return module.exports;
  return context;
}
