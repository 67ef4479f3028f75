import { useLayoutEffect, useState, type RefObject } from "react";

type AutoFit = { enabled: boolean; fontSize: number; minFontSize: number };

/**
 * The largest whole size between the minimum and the configured size at which the text fits its
 * box, found by halving; re-run on every resize of the box and once the page's fonts are ready.
 * `extent` names whatever else changes the text's extent (the text, its font, spacing): a new
 * value measures again.
 */
export function useAutoFitFontSize(
  box: RefObject<HTMLElement>,
  text: RefObject<HTMLElement>,
  { enabled, fontSize, minFontSize }: AutoFit,
  extent: string,
): number {
  const [fitted, setFitted] = useState(fontSize);

  useLayoutEffect(() => {
    const boxEl = box.current;
    const textEl = text.current;
    if (!enabled || !boxEl || !textEl) return;
    let disposed = false;
    const fits = (size: number) => {
      textEl.style.fontSize = `${size}px`;
      return textEl.scrollHeight <= boxEl.clientHeight + 1 && textEl.scrollWidth <= boxEl.clientWidth + 1;
    };
    const run = () => {
      if (disposed) return;
      let low = Math.min(minFontSize, fontSize);
      let high = fontSize;
      let size = high;
      if (!fits(high)) {
        while (high - low > 1) {
          const mid = Math.floor((low + high) / 2);
          if (fits(mid)) low = mid;
          else high = mid;
        }
        size = low;
      }
      // Measuring left the last tried size on the element; React only rewrites it when state changes.
      textEl.style.fontSize = `${size}px`;
      setFitted(size);
    };
    run();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(run);
    observer?.observe(boxEl);
    document.fonts?.ready.then(run, () => {});
    return () => {
      disposed = true;
      observer?.disconnect();
    };
  }, [enabled, fontSize, minFontSize, extent, box, text]);

  return enabled ? fitted : fontSize;
}
