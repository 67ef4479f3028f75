import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";
import { NumberField, readWholeNumber, Toggle } from "./ui";

/**
 * A settings page around a number field, the service holding 8: `atOnce` pages show each typed
 * number at once (as the settings tabs do), the others only once its save is answered.
 */
function SettingsPage({ compact, atOnce }: { compact: boolean; atOnce: boolean }) {
  const [value, setValue] = useState(8);
  const [sent, setSent] = useState<number | null>(null);
  return (
    <>
      <NumberField
        label="Wachttijd"
        min={1}
        max={60}
        compact={compact}
        value={value}
        onSave={(n) => {
          setSent(n);
          if (atOnce) setValue(n);
        }}
      />
      <button onClick={() => sent !== null && setValue(sent)}>accepted</button>
      <button onClick={() => setValue(8)}>refused</button>
    </>
  );
}

describe("interface kit", () => {
  it.each([true, false])("Toggle checked=%s calls onChange once with the opposite, from the switch or its label", (checked) => {
    const onChange = vi.fn();
    const view = render(<Toggle checked={checked} onChange={onChange} label="Share music" />);
    fireEvent.click(view.getByRole("switch"));
    fireEvent.click(view.getByText("Share music"));
    expect(onChange.mock.calls).toEqual([[!checked], [!checked]]);
  });

  it("ErrorBoundary shows the failure instead of a blank page", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Broken = () => {
      throw new Error("guild.name is undefined");
    };
    const view = render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(view.getByRole("alert").textContent).toContain("guild.name is undefined");
    expect(view.getByRole("button").textContent).toBe("Start again");
  });

  it.each([
    ["15", 1, 200, undefined, 15],
    ["", 1, 200, undefined, 1],
    ["abc", 1, 200, undefined, 1],
    ["0", 1, 200, undefined, 1],
    ["-5", 0, 100, undefined, 0],
    ["999", 1, 50, undefined, 50],
    ["2.6", 1, 50, undefined, 3],
    ["1e9", 0, 3600, undefined, 3600],
    ["", 0, 100, 15, 15],
    ["  ", 0, 100, 15, 15],
    ["abc", 0, 100, 15, 15],
    ["12.6", 0, 100, 15, 13],
    ["-4", -100, 100, 15, -4],
    ["", 10, 100, 5, 10],
  ])("readWholeNumber %j within %i–%i (fallback %s) is %i", (typed, min, max, fallback, expected) => {
    expect(readWholeNumber(typed, min, max, fallback)).toBe(expected);
  });

  describe.each([
    ["settings", false],
    ["compact", true],
  ])("a %s NumberField with focus", (_, compact) => {
    const typeIn = (input: HTMLInputElement, ...texts: string[]) => {
      for (const text of texts) {
        fireEvent.change(input, { target: { value: text } });
        expect(input.value).toBe(text);
      }
    };

    it.each([true, false])("keeps what is typed, then shows the service's value once a save is refused (page shows typing at once: %s)", (atOnce) => {
      const view = render(<SettingsPage compact={compact} atOnce={atOnce} />);
      const input = view.getByRole("spinbutton", { name: "Wachttijd" }) as HTMLInputElement;
      act(() => input.focus());
      // An emptied field, a number on its way and one beyond the limits all stay as typed.
      typeIn(input, "", "3", "30", "300");
      fireEvent.click(view.getByText("accepted"));
      expect(input.value).toBe("300");
      typeIn(input, "30");
      fireEvent.click(view.getByText("refused"));
      expect(document.activeElement).toBe(input);
      expect(input.value).toBe("8");
      // Typing goes on from there.
      typeIn(input, "12");
    });
  });
});
