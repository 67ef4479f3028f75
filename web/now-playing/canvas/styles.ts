// The renderer's animations, added to the document once per page.

const KEYFRAMES = `
@keyframes np-spin{to{transform:rotate(360deg)}}
@keyframes np-marquee{from{transform:translateX(0)}to{transform:translateX(-50%)}}
@keyframes np-eq{0%,100%{transform:scaleY(.3)}50%{transform:scaleY(1)}}
@keyframes np-in-fade{from{opacity:0}to{opacity:1}}
@keyframes np-in-slideL{from{opacity:0;transform:translateX(-40px)}to{opacity:1;transform:none}}
@keyframes np-in-slideR{from{opacity:0;transform:translateX(40px)}to{opacity:1;transform:none}}
@keyframes np-in-slideU{from{opacity:0;transform:translateY(30px)}to{opacity:1;transform:none}}
@keyframes np-in-slideD{from{opacity:0;transform:translateY(-30px)}to{opacity:1;transform:none}}
@keyframes np-in-pop{0%{opacity:0;transform:scale(.6)}70%{opacity:1;transform:scale(1.06)}100%{opacity:1;transform:scale(1)}}
@keyframes np-in-blur{from{opacity:0;filter:blur(14px)}to{opacity:1;filter:none}}
@keyframes np-chg-fade{from{opacity:0}to{opacity:1}}
@keyframes np-chg-flip{from{opacity:0;transform:perspective(600px) rotateX(80deg)}to{opacity:1;transform:perspective(600px) rotateX(0)}}
@keyframes np-chg-slide{from{opacity:0;transform:translateY(60%)}to{opacity:1;transform:none}}
@keyframes np-chg-typewriter{from{clip-path:inset(0 100% 0 0)}to{clip-path:inset(0 0 0 0)}}
.np-still,.np-still *,.np-still *::before,.np-still *::after{animation-play-state:paused!important}
`;

let added = false;

export function ensureNpStyles(): void {
  if (added || typeof document === "undefined") return;
  added = true;
  if (document.querySelector('style[data-np="1"]')) return;
  const style = document.createElement("style");
  style.setAttribute("data-np", "1");
  style.textContent = KEYFRAMES;
  document.head.appendChild(style);
}

// Animation names are built from design values; only plain words may become one.
const WORD = /^[A-Za-z]+$/;

/** The animation name for a design's choice, or null for none (empty, "none" or not a plain word). */
export function animationName(prefix: "np-in-" | "np-chg-", choice: unknown): string | null {
  if (typeof choice !== "string" || choice === "none" || !WORD.test(choice)) return null;
  return prefix + choice;
}
