import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";
import { Toggle } from "./ui";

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
});
