// Texts with double-brace tokens filled from the overlay's recent stream events.

export type StreamEvent = { type: string; username?: string | null; payload?: Record<string, unknown> | null };

export type TemplateValues = Record<string, string | number | null | undefined>;

export const templateTokens: ReadonlyArray<{ token: string; label: string }> = [
  { token: "latestFollower", label: "Latest follower" },
  { token: "latestSubscriber", label: "Latest subscriber" },
  { token: "latestGiftSub", label: "Latest gift sub" },
  { token: "latestCheer", label: "Latest cheer (username)" },
  { token: "latestCheerBits", label: "Latest cheer (bits)" },
  { token: "latestRaid", label: "Latest raid (username)" },
  { token: "latestRaidViewers", label: "Latest raid (viewer count)" },
  { token: "latestRedemption", label: "Latest channel point redemption" },
  { token: "latestTipper", label: "Latest tipper" },
  { token: "latestTipAmount", label: "Latest tip (amount)" },
];

export function fillTemplate(text: string, values: TemplateValues): string {
  return text.replace(/\{\{([A-Za-z0-9_]+)\}\}/g, (_, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    return value === null || value === undefined ? "" : String(value);
  });
}

/** The newest event's values per kind; events arrive newest first. */
export function eventTemplateVars(events: readonly StreamEvent[]): TemplateValues {
  const first = (type: string) => events.find((e) => e?.type === type);
  const name = (type: string) => {
    const username = first(type)?.username;
    return typeof username === "string" ? username : "";
  };
  const amount = (type: string, key: string) => {
    const raw = first(type)?.payload?.[key];
    const value = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw) : NaN;
    return Number.isFinite(value) ? value : 0;
  };
  return {
    latestFollower: name("FOLLOW"),
    latestSubscriber: name("SUBSCRIBE"),
    latestGiftSub: name("GIFT_SUB"),
    latestCheer: name("CHEER"),
    latestCheerBits: amount("CHEER", "bits"),
    latestRaid: name("RAID"),
    latestRaidViewers: amount("RAID", "viewers"),
    latestRedemption: name("REDEMPTION"),
    latestTipper: name("TIP"),
    latestTipAmount: amount("TIP", "amount"),
  };
}
