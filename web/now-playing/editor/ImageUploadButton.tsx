import { ImageUp } from "lucide-react";
import { useRef, useState } from "react";
import { MediaUploadAnswer } from "../../schemas/now-playing-designs";
import { apiFetch, failureText } from "../../shell/api";
import { getApiBaseUrl } from "../../shell/config";
import { Button } from "../../shell/ui";

export const UPLOAD_FOLDER = "Now Playing";
export const UPLOAD_ACCEPT = "image/png,image/jpeg,image/gif,image/webp,image/svg+xml";

/** The URL an uploaded asset is shown from: absolute ones as they are, others on the service. */
export const assetUrl = (url: string) => (url.startsWith("http") ? url : getApiBaseUrl().replace(/\/$/, "") + (url.startsWith("/") ? url : `/${url}`));

/** Uploads a picked image into the overlay library and hands on its URL. */
export function ImageUploadButton({ guildId, onUploaded }: { guildId: string; onUploaded: (url: string) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const upload = async (file: File) => {
    setBusy(true);
    setError(null);
    const form = new FormData();
    form.append("name", file.name);
    form.append("folder", UPLOAD_FOLDER);
    form.append("file", file);
    try {
      const answer = MediaUploadAnswer.safeParse(await apiFetch(`/guilds/${encodeURIComponent(guildId)}/overlays/media/upload`, { method: "POST", body: form }));
      if (!answer.success) throw new Error("");
      onUploaded(assetUrl(answer.data.asset.url));
    } catch (e) {
      setError(failureText(e, "Uploaden mislukt"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-1" data-testid="np-image-upload">
      <input
        ref={input}
        type="file"
        accept={UPLOAD_ACCEPT}
        className="hidden"
        onChange={(e) => {
          const file = e.target.files?.[0];
          // The same file picked again is a new upload.
          e.target.value = "";
          if (file) void upload(file);
        }}
      />
      <Button variant="secondary" disabled={busy} onClick={() => input.current?.click()}>
        <ImageUp size={15} aria-hidden="true" />
        {busy ? "Uploaden…" : "Afbeelding uploaden"}
      </Button>
      {error && (
        <p role="alert" className="text-xs text-rose-400">
          {error}
        </p>
      )}
      <p className="text-xs text-slate-500">Komt ook in je overlay-bibliotheek (map "{UPLOAD_FOLDER}").</p>
    </div>
  );
}
