import { render } from "@testing-library/react";
import { useRef } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { useAutoFitFontSize } from "./auto-fit";

// jsdom lays nothing out: every box is 100 × 100 and the text is 1 px too tall at sizes that do not fit.
let fits: (size: number) => boolean = () => true;
const props = ["clientWidth", "clientHeight", "scrollWidth", "scrollHeight"] as const;
const saved = props.map((p) => [p, Object.getOwnPropertyDescriptor(HTMLElement.prototype, p)] as const);
beforeAll(() => {
  for (const p of props) {
    Object.defineProperty(HTMLElement.prototype, p, {
      configurable: true,
      get(this: HTMLElement) {
        return p === "scrollHeight" && this.dataset.testid === "text" && !fits(parseFloat(this.style.fontSize)) ? 102 : 100;
      },
    });
  }
});
afterAll(() => {
  for (const [p, descriptor] of saved) if (descriptor) Object.defineProperty(HTMLElement.prototype, p, descriptor);
});

function Probe({ enabled = true, fontSize = 48, minFontSize = 12 }: { enabled?: boolean; fontSize?: number; minFontSize?: number }) {
  const box = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLDivElement>(null);
  const size = useAutoFitFontSize(box, text, { enabled, fontSize, minFontSize }, "");
  return (
    <div ref={box}>
      <div ref={text} data-testid="text" data-size={size} style={{ fontSize: `${size}px` }} />
    </div>
  );
}

describe("useAutoFitFontSize", () => {
  it.each([
    ["the configured size when it fits", (s: number) => s <= 60, {}, 48],
    ["the largest whole size that fits", (s: number) => s <= 23, {}, 23],
    ["the minimum when nothing fits", () => false, {}, 12],
    ["the configured size when it is below the minimum", () => false, { fontSize: 8, minFontSize: 12 }, 8],
    ["the configured size when off", () => false, { enabled: false }, 48],
  ])("gives %s", (_name, check, options, expected) => {
    fits = check;
    const text = render(<Probe {...options} />).getByTestId("text");
    expect(text.dataset.size).toBe(String(expected));
    expect(text.style.fontSize).toBe(`${expected}px`);
  });
});
