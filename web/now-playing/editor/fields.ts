// The inspector's fields per element type, and when each field shows.
import type { NpElementType, NpProps } from "../../schemas/now-playing-design";
import { fontFamilies } from "../fonts";

type Options = ReadonlyArray<readonly [string | number, string]>;

export type Field =
  | { kind: "range"; key: string; label: string; min: number; max: number; step?: number; unit?: string }
  | { kind: "seg"; key: string; label: string; options: Options }
  | { kind: "sel"; key: string; label: string; options: Options }
  | { kind: "col"; key: string; label: string }
  | { kind: "tog"; key: string; label: string }
  | { kind: "txt"; key: string; label: string; placeholder?: string; tokens?: readonly string[] };

export type FieldGroup = { title: string; open?: boolean; fields: Field[] };

const range = (key: string, label: string, min: number, max: number, unit?: string, step?: number): Field => ({ kind: "range", key, label, min, max, unit, step });
const seg = (key: string, label: string, options: Options): Field => ({ kind: "seg", key, label, options });
const col = (key: string, label: string): Field => ({ kind: "col", key, label });
const tog = (key: string, label: string): Field => ({ kind: "tog", key, label });

export const colorModes: Options = [
  ["accent", "Accent"],
  ["cover", "Uit de hoes"],
  ["white", "Wit"],
  ["grad", "Verloop"],
  ["custom", "Eigen kleur"],
];

export const fontOptions: Options = [["", "Zelfde als ontwerp"], ...fontFamilies.map((f) => [f, f] as const)];
const font: Field = { kind: "sel", key: "font", label: "Lettertype", options: fontOptions };

export const TEMPLATE_TOKENS = ["{title}", "{artist}", "{album}", "{requester}", "{duration}"] as const;

const textGroups: FieldGroup[] = [
  {
    title: "Tekst",
    open: true,
    fields: [
      font,
      range("size", "Grootte", 6, 120, "px"),
      seg("weight", "Dikte", [
        [300, "Dun"],
        [400, "Normaal"],
        [600, "Half vet"],
        [800, "Vet"],
        [900, "Extra"],
      ]),
      seg("color", "Kleur", colorModes),
      col("cc", "Eigen kleur"),
      seg("align", "Uitlijning", [
        ["left", "Links"],
        ["center", "Midden"],
        ["right", "Rechts"],
      ]),
      range("ls", "Letterafstand", -2, 12, "px", 0.5),
      tog("upper", "HOOFDLETTERS"),
      tog("italic", "Cursief"),
      tog("tshadow", "Schaduw achter tekst"),
    ],
  },
  {
    title: "Te lange tekst",
    open: true,
    fields: [
      seg("overflow", "Te lange tekst", [
        ["scroll", "Laten scrollen"],
        ["ellipsis", "Afkappen …"],
        ["two", "Twee regels"],
        ["shrink", "Kleiner maken"],
      ]),
    ],
  },
  { title: "Voorvoegsel", fields: [{ kind: "txt", key: "prefix", label: "Tekst ervoor", placeholder: "bv. ♪ of Nu: " }] },
];

const shadow3 = (third: readonly [string, string]): Options => [["none", "Geen"], ["soft", "Zacht"], third];

const groups: Partial<Record<NpElementType, FieldGroup[]>> = {
  source: [{ title: "Label", open: true, fields: [tog("eq", "Bewegend equalizer-icoon"), tog("pill", "Als pil")] }, ...textGroups],
  text: [{ title: "Inhoud", open: true, fields: [{ kind: "txt", key: "tpl", label: "Tekst", tokens: TEMPLATE_TOKENS }] }, ...textGroups],
  bg: [
    {
      title: "Vulling",
      open: true,
      fields: [
        seg("fill", "Soort", [
          ["solid", "Effen"],
          ["grad", "Verloop"],
          ["cover", "Vervaagde hoes"],
          ["covercol", "Kleur uit hoes"],
          ["none", "Geen"],
        ]),
        col("c1", "Kleur 1"),
        col("c2", "Kleur 2 (verloop)"),
        range("angle", "Hoek verloop", 0, 360, "°"),
        range("opacity", "Dekking", 0, 100, "%"),
        range("coverBlur", "Vervaging hoes", 0, 80, "px"),
        range("blur", "Glaseffect (achtergrond vervagen)", 0, 40, "px"),
      ],
    },
    {
      title: "Rand & vorm",
      open: true,
      fields: [
        range("radius", "Hoeken", 0, 200, "px"),
        range("bw", "Randdikte", 0, 8, "px"),
        col("bc", "Randkleur"),
        seg("shadow", "Schaduw", [...shadow3(["strong", "Sterk"]), ["glow", "Gloed"]]),
      ],
    },
  ],
  cover: [
    {
      title: "Hoes",
      open: true,
      fields: [
        seg("shape", "Vorm", [
          ["square", "Vierkant"],
          ["round", "Rond"],
          ["vinyl", "Plaat"],
        ]),
        range("radius", "Hoeken", 0, 120, "px"),
        seg("spin", "Draaien tijdens afspelen", [
          ["off", "Uit"],
          ["slow", "Langzaam"],
          ["fast", "Snel"],
        ]),
        range("bw", "Randdikte", 0, 10, "px"),
        col("bc", "Randkleur"),
        seg("shadow", "Schaduw", shadow3(["glow", "Gloed in hoeskleur"])),
        tog("reflect", "Spiegeling eronder"),
        seg("fallback", "Zonder hoes", [
          ["note", "Muzieknoot"],
          ["hide", "Verbergen"],
        ]),
      ],
    },
  ],
  timeline: [
    {
      title: "Tijdlijn",
      open: true,
      fields: [
        seg("style", "Stijl", [
          ["line", "Lijn"],
          ["seg", "Segmenten"],
          ["dots", "Stippen"],
          ["wave", "Golf"],
          ["glowline", "Neon"],
        ]),
        range("thick", "Dikte", 1, 30, "px"),
        range("radius", "Afronding", 0, 99, "px"),
        range("segments", "Aantal segmenten / stippen", 4, 80),
        seg("dir", "Richting", [
          ["ltr", "Links → rechts"],
          ["rtl", "Rechts → links"],
        ]),
      ],
    },
    { title: "Kleuren", open: true, fields: [seg("color", "Gevuld deel", colorModes), col("cc", "Eigen kleur"), col("empty", "Leeg deel"), tog("glow", "Gloed")] },
    {
      title: "Knop",
      fields: [
        seg("knob", "Knop", [
          ["none", "Geen"],
          ["round", "Rond"],
          ["bar", "Streep"],
          ["cover", "Mini-hoes"],
        ]),
        range("knobSize", "Grootte knop", 4, 40, "px"),
      ],
    },
  ],
  times: [
    {
      title: "Tijden",
      open: true,
      fields: [
        seg("format", "Weergave", [
          ["both", "1:37 / 4:03"],
          ["remain", "−2:26"],
          ["elapsed", "1:37"],
          ["pct", "40%"],
        ]),
        seg("layout", "Plaatsing", [
          ["split", "Links en rechts"],
          ["left", "Samen links"],
          ["right", "Samen rechts"],
        ]),
        font,
        range("size", "Grootte", 6, 60, "px"),
        seg("weight", "Dikte", [
          [400, "Normaal"],
          [500, "Medium"],
          [700, "Vet"],
        ]),
        seg("color", "Kleur", colorModes),
        col("cc", "Eigen kleur"),
      ],
    },
  ],
  wave: [
    {
      title: "Reageert op",
      open: true,
      fields: [
        seg("source", "Reageert op", [
          ["obs", "Geluid in OBS"],
          ["sim", "Gesimuleerd"],
          ["beat", "Alleen de beat"],
        ]),
        seg("freq", "Nadruk", [
          ["bass", "Bas"],
          ["full", "Alles"],
          ["voice", "Zang"],
        ]),
        range("sens", "Gevoeligheid", 0, 150, "%"),
        range("smooth", "Vloeiendheid", 0, 100, "%"),
        seg("silence", "Bij stilte of pauze", [
          ["flat", "Plat"],
          ["idle", "Rustig golven"],
          ["hide", "Verbergen"],
        ]),
      ],
    },
    {
      title: "Vorm",
      open: true,
      fields: [
        seg("style", "Stijl", [
          ["bars", "Staven"],
          ["mirror", "Gespiegeld"],
          ["line", "Lijn"],
          ["fill", "Gevulde golf"],
          ["circle", "Cirkel"],
          ["led", "LED-blokken"],
          ["dots", "Stippen"],
        ]),
        range("count", "Aantal staven", 4, 160),
        range("gap", "Tussenruimte", 0, 16, "px"),
        range("radius", "Afronding", 0, 16, "px"),
        range("minh", "Minimale hoogte", 0, 60, "%"),
        seg("dir", "Richting", [
          ["up", "Omhoog"],
          ["down", "Omlaag"],
          ["center", "Vanuit het midden"],
        ]),
      ],
    },
    {
      title: "Kleur",
      open: true,
      fields: [
        seg("color", "Kleur", [
          ["accent", "Accent"],
          ["cover", "Uit de hoes"],
          ["grad", "Verloop"],
          ["rainbow", "Regenboog"],
          ["progress", "Volgt de tijdlijn"],
          ["custom", "Eigen"],
        ]),
        col("cc", "Eigen kleur 1"),
        col("c2", "Eigen kleur 2"),
        tog("glow", "Gloed"),
      ],
    },
  ],
  ring: [
    {
      title: "Ring",
      open: true,
      fields: [
        range("thick", "Dikte", 1, 20),
        seg("color", "Kleur", colorModes),
        col("cc", "Eigen kleur"),
        col("empty", "Leeg deel"),
        seg("cap", "Uiteinden", [
          ["round", "Rond"],
          ["butt", "Recht"],
        ]),
      ],
    },
  ],
  image: [
    {
      title: "Afbeelding",
      open: true,
      fields: [
        { kind: "txt", key: "url", label: "Afbeelding (link of upload)", placeholder: "https://…" },
        seg("fit", "Passend", [
          ["contain", "Passend"],
          ["cover", "Vullend"],
        ]),
        range("radius", "Hoeken", 0, 200, "px"),
      ],
    },
  ],
  shape: [
    {
      title: "Vorm",
      open: true,
      fields: [
        seg("kind", "Soort", [
          ["rect", "Rechthoek"],
          ["circle", "Cirkel"],
        ]),
        col("fill", "Vulling"),
        range("radius", "Hoeken", 0, 200, "px"),
        range("bw", "Randdikte", 0, 10, "px"),
        col("bc", "Randkleur"),
      ],
    },
  ],
};

for (const type of ["title", "artist", "album", "requester", "next"] as const) groups[type] = textGroups;

export const elementFieldGroups = (type: NpElementType): FieldGroup[] => groups[type] ?? [];

/** Whether the field `key` of an element of `type` with properties `p` shows. */
export function fieldVisible(type: NpElementType, key: string, p: NpProps): boolean {
  if (key === "cc" || (type === "wave" && key === "c2")) return p.color === "custom";
  switch (type) {
    case "bg":
      if (key === "c1") return p.fill === "solid" || p.fill === "grad";
      if (key === "c2") return p.fill === "grad";
      if (key === "angle") return p.fill === "grad" || p.fill === "covercol";
      if (key === "coverBlur") return p.fill === "cover";
      return true;
    case "cover":
      return key !== "radius" || p.shape === "square";
    case "timeline":
      if (key === "segments") return p.style === "seg" || p.style === "dots";
      if (key === "radius") return p.style === "line" || p.style === "glowline";
      return true;
    case "wave":
      if (key === "gap" || key === "radius") return !["line", "fill", "circle"].includes(String(p.style));
      if (key === "dir") return p.style !== "circle" && p.style !== "mirror";
      return true;
    default:
      return true;
  }
}
