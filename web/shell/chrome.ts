declare global {
  interface Window {
    __KUV_MICA__?: boolean;
  }
}

/** The program sets window.__KUV_MICA__ before the page runs; "mica" makes the page see-through. */
export function applyChrome(win: Window = window): void {
  win.document.documentElement.classList.toggle("mica", win.__KUV_MICA__ === true);
}
