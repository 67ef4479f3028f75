// Overlay-media uploads: the multipart form the page posts, the files kept in memory, and the
// public URL that serves them back. The stored URL is relative to the service, as the service's is.
import { randomBytes } from "node:crypto";
import type { IncomingMessage } from "node:http";
import { MEDIA_UPLOAD_TYPES } from "../../../web/schemas/now-playing-designs.ts";
import type { Answer } from "./song-requests.ts";

export const MAX_UPLOAD = 8 << 20;

export type StoredMedia = { id: string; guildId: string; name: string; folder: string; type: string; bytes: Buffer };
export type MediaState = Map<string, StoredMedia>;

/** The form as read: its text fields, and the file (bytes kept apart so the request log stays small). */
export type UploadForm = { fields: Record<string, string>; file: { name: string; type: string; size: number } | null; bytes: Buffer | null };

export const isMultipart = (req: IncomingMessage) => /^multipart\/form-data\b/i.test(req.headers["content-type"] ?? "");

/** Reads a multipart body; null when it is too large, undefined when it is no form. */
export async function readUploadForm(req: IncomingMessage): Promise<UploadForm | null | undefined> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_UPLOAD) return null;
    chunks.push(chunk as Buffer);
  }
  let form: FormData;
  try {
    form = await new Response(Buffer.concat(chunks), { headers: { "Content-Type": req.headers["content-type"] ?? "" } }).formData();
  } catch {
    return undefined;
  }
  const fields: Record<string, string> = {};
  let file: UploadForm["file"] = null;
  let bytes: Buffer | null = null;
  for (const [key, value] of form) {
    if (typeof value === "string") fields[key] = value;
    else if (key === "file" && !file) {
      bytes = Buffer.from(await value.arrayBuffer());
      file = { name: value.name, type: value.type, size: bytes.length };
    }
  }
  return { fields, file, bytes };
}

/** Whether the bytes start like an image of the given type: a renamed text file is no image. */
function looksLike(type: string, bytes: Buffer): boolean {
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b);
  switch (type) {
    case "image/png":
      return starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
    case "image/jpeg":
      return starts(0xff, 0xd8, 0xff);
    case "image/gif":
      return bytes.subarray(0, 6).toString("latin1").startsWith("GIF8");
    case "image/webp":
      return bytes.subarray(0, 4).toString("latin1") === "RIFF" && bytes.subarray(8, 12).toString("latin1") === "WEBP";
    case "image/svg+xml":
      return /<svg[\s>]/i.test(bytes.subarray(0, 4096).toString("utf8"));
    default:
      return false;
  }
}

const bad = (message: string): Answer => ({ status: 400, body: { error: message } });

/** POST /guilds/{g}/overlays/media/upload. */
export function storeUpload(state: MediaState, guildId: string, form: UploadForm | null | undefined): Answer {
  if (form === null) return { status: 413, body: { error: "File too large" } };
  if (!form || !form.file || !form.bytes || form.bytes.length === 0) return bad("file: an image file is required");
  const { file, bytes } = form;
  if (!(MEDIA_UPLOAD_TYPES as readonly string[]).includes(file.type) || !looksLike(file.type, bytes)) {
    return bad("file: must be a PNG, JPEG, GIF, WebP or SVG image");
  }
  const name = (form.fields.name ?? file.name).trim().slice(0, 200) || file.name;
  const folder = (form.fields.folder ?? "").trim().slice(0, 80);
  const id = randomBytes(9).toString("base64url");
  state.set(id, { id, guildId, name, folder, type: file.type, bytes });
  return { status: 201, body: { asset: { id, name, folder, type: file.type, size: bytes.length, url: `/media/${id}/${encodeURIComponent(name)}` } } };
}

/** The stored file of a /media/{id}/... path, or null. */
export function mediaFile(state: MediaState, path: string): StoredMedia | null {
  const m = /^\/media\/([A-Za-z0-9_-]+)(?:\/|$)/.exec(path);
  return (m && state.get(m[1])) || null;
}
