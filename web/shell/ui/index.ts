// The interface kit every page builds on.
export * from "./parts";
export * from "./form";
