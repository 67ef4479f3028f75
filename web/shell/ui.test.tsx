import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";
import { readWholeNumber, Toggle } from "./ui";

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
});
