import { useMemo } from "react";
import type { z } from "zod";

/** A view fills the box its caller gives it; borders lie inside. */
export const fillBox = { width: "100%", height: "100%", boxSizing: "border-box", display: "block" } as const;

/** A box with a small label in its middle (placeholders and previews). */
export const labelBox = { ...fillBox, display: "flex", alignItems: "center", justifyContent: "center", textAlign: "center", fontSize: 12 } as const;

/** What a view reads of an overlay widget; position, rotation and stacking belong to the caller. */
export type ViewWidget = { id: string; name?: string | null; width: number; height: number; settings: unknown };

/** The widget's settings, or, when any field fails its schema, the schema's defaults as a whole. */
export function useWidgetSettings<S extends z.ZodTypeAny>(schema: S, settings: unknown): z.output<S> {
  return useMemo(() => {
    const parsed = schema.safeParse(settings ?? {});
    return parsed.success ? parsed.data : schema.parse({});
  }, [schema, settings]);
}

/** A CSS family list; quotes and backslashes would end the quoted name early. */
export function fontStack(family: string, ...fallbacks: string[]): string {
  const name = family.replace(/["\\]/g, "").trim();
  return [...(name ? [`"${name}"`] : []), ...fallbacks].join(", ");
}
