import { Card } from "../../shell/ui";
import type { NowPlayingConfig } from "../../schemas/now-playing-config";
import type { NowPlayingTrack } from "./canvas";
import { chatPlatformsOf, chatReply, discordProgressBar } from "./chat-reply";
import { isWebLink } from "./data";
import { SAMPLE_VIEWER } from "./samples";

const BOT = "VEDozi";

function Tag({ children }: { children: string }) {
  return <span className="rounded bg-brand-500 px-1 text-[10px] font-bold leading-4 text-white">{children}</span>;
}

/** How chat answers the current-song command for this track, on Twitch and in Discord. */
export function ChatReplyPreview({ config, track }: { config: NowPlayingConfig; track: NowPlayingTrack }) {
  const platforms = chatPlatformsOf(config);
  const command = config.chatCommands[0] ?? "!song";
  const details = [track.artist, track.album].filter(Boolean).join(" · ");
  return (
    <Card className="flex flex-col gap-3 text-sm" data-testid="np-chat-preview">
      {platforms.twitch.enabled && (
        <div className="rounded-xl bg-[#18181b] p-3 text-[13px] leading-6 [overflow-wrap:anywhere]" data-testid="np-chat-twitch">
          <p>
            <span className="font-bold text-[#00b5ad]">{SAMPLE_VIEWER}</span>
            <span className="text-slate-200">: {command}</span>
          </p>
          {platforms.twitch.reply ? (
            <p>
              <Tag>BOT</Tag> <span className="font-bold text-[#9147ff]">{BOT}</span>
              <span className="text-slate-200">: {chatReply(config, track)}</span>
            </p>
          ) : (
            <p className="italic text-slate-500">geen antwoord in chat (alleen popup)</p>
          )}
        </div>
      )}
      {platforms.discord.enabled && (
        <div className="rounded-xl bg-[#313338] p-3" data-testid="np-chat-discord">
          <p className="mb-1 text-[13px]">
            <span className="font-semibold text-white">{BOT}</span> <Tag>APP</Tag>
          </p>
          <div className="flex gap-3 rounded border-l-4 border-[#1db954] bg-[#2b2d31] p-3">
            <div className="min-w-0 flex-1">
              <p className="text-xs font-semibold text-slate-300">Nu aan het spelen op stream</p>
              <p className="truncate font-semibold text-white">{track.title}</p>
              {details && <p className="truncate text-xs text-slate-300">{details}</p>}
              {track.durationMs > 0 && <p className="mt-1 font-mono text-xs text-slate-300">{discordProgressBar(track)}</p>}
              {track.requestedBy && <p className="mt-1 text-xs text-slate-400">Aangevraagd door {track.requestedBy}</p>}
            </div>
            {isImage(track.artworkUrl) && <img src={track.artworkUrl} alt="" className="h-16 w-16 shrink-0 rounded object-cover" />}
          </div>
        </div>
      )}
    </Card>
  );
}

/** Art the page may show: a web address or an image data URL. */
export const isImage = (url: string | null | undefined): url is string => isWebLink(url) || (typeof url === "string" && /^data:image\//i.test(url));
