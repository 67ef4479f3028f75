import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The service endpoints are build settings of the native build (KUV_DASHBOARD_HOST, KUV_API_URL in
// CMakeLists.txt), whose web-dist target passes them in the environment; a build outside CMake
// (npm run dev, the page tests) takes their defaults from CMakeLists.txt, so they live in one place.
function buildSetting(name: string): string {
  const given = process.env[name];
  if (given) return given;
  const cmake = readFileSync(fileURLToPath(new URL("../CMakeLists.txt", import.meta.url)), "utf8");
  const found = new RegExp(`set\\(${name} "([^"]+)" CACHE`).exec(cmake);
  if (!found) throw new Error(`${name}: no default in CMakeLists.txt`);
  return found[1];
}

/** The `define` entries that put the service endpoints into the page (see shell/config.ts). */
export function serviceEndpoints(): Record<string, string> {
  return {
    __KUV_DASHBOARD_HOST__: JSON.stringify(buildSetting("KUV_DASHBOARD_HOST")),
    __KUV_API_URL__: JSON.stringify(buildSetting("KUV_API_URL")),
  };
}
