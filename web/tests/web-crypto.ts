// Node 18 (Debian 12's) has Web Crypto only as node:crypto's webcrypto; the page's OBS client,
// which some tests run in Node, looks for it on globalThis, where Node 19 and later put it.
import { webcrypto } from "node:crypto";

if (!globalThis.crypto) Object.defineProperty(globalThis, "crypto", { value: webcrypto, configurable: true, writable: true });
