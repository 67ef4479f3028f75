import { render } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, it } from "vitest";
import { latestRequest, useLatestRequest, type LatestRequest } from "./latest-request";

// Each step: start a request (a name), supersede a kind, unmount or mount; `expect` lists the
// requests whose answers still count after all steps.
type Step = { begin: string; kind?: string } | { supersede: string } | "unmount" | "mount";
const cases: Array<{ name: string; steps: Step[]; counts: string[] }> = [
  { name: "one request", steps: [{ begin: "a" }], counts: ["a"] },
  { name: "a later request of the same kind wins, whichever answers first", steps: [{ begin: "a" }, { begin: "b" }], counts: ["b"] },
  {
    name: "kinds are independent",
    steps: [{ begin: "list", kind: "list" }, { begin: "save", kind: "save" }, { begin: "list2", kind: "list" }],
    counts: ["save", "list2"],
  },
  { name: "supersede makes answers on their way stale", steps: [{ begin: "a", kind: "list" }, { supersede: "list" }], counts: [] },
  {
    name: "supersede leaves other kinds and later requests alone",
    steps: [{ begin: "a", kind: "list" }, { begin: "s", kind: "save" }, { supersede: "list" }, { begin: "b", kind: "list" }],
    counts: ["s", "b"],
  },
  { name: "nothing counts after unmount", steps: [{ begin: "a" }, { begin: "s", kind: "save" }, "unmount"], counts: [] },
  { name: "a request begun after mounting again counts", steps: ["unmount", "mount", { begin: "a" }], counts: ["a"] },
];

describe("latestRequest", () => {
  it.each(cases)("$name", ({ steps, counts }) => {
    const guard = latestRequest();
    const checks = new Map<string, () => boolean>();
    for (const step of steps) {
      if (step === "unmount") guard.unmount();
      else if (step === "mount") guard.mount();
      else if ("supersede" in step) guard.supersede(step.supersede);
      else checks.set(step.begin, guard.begin(step.kind));
    }
    // The checks are asked in reverse, as answers arriving out of order would.
    const counted = [...checks].reverse().filter(([, check]) => check()).map(([name]) => name);
    expect(counted.sort()).toEqual([...counts].sort());
    expect(guard.mounted()).toBe(steps.at(-1) !== "unmount");
  });

  it("useLatestRequest keeps one guard across renders and drops answers that arrive after unmount", async () => {
    const seen: LatestRequest[] = [];
    let check: () => boolean = () => true;
    function Probe({ n }: { n: number }) {
      const guard = useLatestRequest();
      seen.push(guard);
      useEffect(() => {
        check = guard.begin();
      }, [guard, n]);
      return <p>{n}</p>;
    }
    const view = render(<Probe n={1} />);
    const first = check;
    view.rerender(<Probe n={2} />);
    expect(new Set(seen).size).toBe(1);
    expect([first(), check()]).toEqual([false, true]);
    view.unmount();
    await Promise.resolve(); // an answer that comes in later
    expect(check()).toBe(false);
  });
});
