#!/usr/bin/env python3
"""Players in a LiveKit room that publish a known picture, driven by JSON lines on stdin.

Each participant publishes, on request, a screen-share track "game" (H.264, simulcast) showing
eight vertical gray bars with the levels of the test game (BAR_LEVELS, left to right), so a viewer
can check the decoded picture by sampling one row. Tokens are minted from LIVEKIT_API_KEY /
LIVEKIT_API_SECRET for LIVEKIT_URL (as scripts/lib/peers.sh start_livekit exports them).

Commands, one JSON object a line; each may carry "id", which its answer
{"reply": id, "ok": true | false, "error"?} echoes:

  {"cmd": "join", "as": P, "room": R, "identity": I, "name"?: N, "metadata"?: M, "attributes"?: {..}}
  {"cmd": "publish", "as": P, "width"?: 640, "height"?: 360, "fps"?: 15}
  {"cmd": "unpublish", "as": P}
  {"cmd": "attributes", "as": P, "attributes": {..}}     only the given keys change
  {"cmd": "metadata", "as": P, "metadata": M}
  {"cmd": "name", "as": P, "name": N}
  {"cmd": "leave", "as": P}

P is the caller's handle of one participant; many can be joined at once. When the server removes
a participant (or the room ends), it prints {"event": "disconnected", "as": P, "reason": NAME}.
End of input leaves every room and exits.

Python use: `Player` (join, publish, unpublish, set_attributes, leave) without the line protocol.
"""

from __future__ import annotations

import asyncio
import json
import sys
from typing import Any, Optional

from livekit import api, rtc

from livekit_subscriber import _env

# The test game's gray levels, left to right.
BAR_LEVELS = [0, 36, 73, 109, 146, 182, 219, 255]


def bar_frame(width: int, height: int) -> rtc.VideoFrame:
    """An RGBA frame of the eight gray bars, each width / 8 wide."""
    row = bytearray()
    for x in range(width):
        level = BAR_LEVELS[min(7, x * 8 // width)]
        row += bytes((level, level, level, 255))
    return rtc.VideoFrame(width, height, rtc.VideoBufferType.RGBA, bytes(row) * height)


def mint_token(room: str, identity: str, name: str, metadata: str, attributes: dict[str, str]) -> str:
    grants = api.VideoGrants(
        room_join=True, room=room, can_publish=True, can_subscribe=False, can_update_own_metadata=True
    )
    token = (
        api.AccessToken(_env("LIVEKIT_API_KEY"), _env("LIVEKIT_API_SECRET"))
        .with_identity(identity)
        .with_name(name)
        .with_grants(grants)
    )
    if metadata:
        token = token.with_metadata(metadata)
    if attributes:
        token = token.with_attributes(attributes)
    return token.to_jwt()


class Player:
    """One participant of a room, with at most one published bar-pattern track."""

    def __init__(self, on_disconnect=None):
        self.room = rtc.Room()
        self._pump: Optional[asyncio.Task] = None
        self._sid: Optional[str] = None
        self._leaving = False
        if on_disconnect:
            self.room.on(
                "disconnected",
                lambda reason: None if self._leaving else on_disconnect(_reason_name(reason)),
            )

    async def join(self, room: str, identity: str, name: str = "", metadata: str = "",
                   attributes: Optional[dict[str, str]] = None) -> None:
        token = mint_token(room, identity, name, metadata, attributes or {})
        await self.room.connect(_env("LIVEKIT_URL"), token, rtc.RoomOptions(auto_subscribe=False))

    async def publish(self, width: int = 640, height: int = 360, fps: float = 15) -> str:
        await self.unpublish()
        source = rtc.VideoSource(width, height, is_screencast=True)
        track = rtc.LocalVideoTrack.create_video_track("game", source)
        options = rtc.TrackPublishOptions(
            source=rtc.TrackSource.SOURCE_SCREENSHARE,
            video_codec=rtc.VideoCodec.H264,
            simulcast=True,
            video_encoding=rtc.VideoEncoding(max_bitrate=2_000_000, max_framerate=fps),
        )
        publication = await self.room.local_participant.publish_track(track, options)
        self._sid = publication.sid
        frame = bar_frame(width, height)

        async def pump() -> None:
            period = 1.0 / fps
            loop = asyncio.get_running_loop()
            next_at = loop.time()
            while True:
                source.capture_frame(frame)
                next_at += period
                await asyncio.sleep(max(0.0, next_at - loop.time()))

        self._pump = asyncio.create_task(pump())
        return publication.sid

    async def unpublish(self) -> None:
        if self._pump:
            self._pump.cancel()
            self._pump = None
        if self._sid:
            sid, self._sid = self._sid, None
            await self.room.local_participant.unpublish_track(sid)

    async def set_attributes(self, attributes: dict[str, str]) -> None:
        await self.room.local_participant.set_attributes(attributes)

    async def leave(self) -> None:
        self._leaving = True
        if self._pump:
            self._pump.cancel()
        await self.room.disconnect()


def _reason_name(value: Any) -> str:
    try:
        return rtc.DisconnectReason.Name(value)
    except (ValueError, TypeError):
        return str(value)


def _print(message: dict) -> None:
    print(json.dumps(message), flush=True)


async def serve() -> None:
    players: dict[str, Player] = {}
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    async def run(msg: dict) -> dict:
        cmd, handle = msg.get("cmd"), str(msg.get("as", ""))
        if cmd == "join":
            player = Player(lambda reason: _print({"event": "disconnected", "as": handle, "reason": reason}))
            await player.join(msg["room"], msg["identity"], msg.get("name", ""), msg.get("metadata", ""),
                              msg.get("attributes"))
            players[handle] = player
            return {}
        player = players.get(handle)
        if player is None:
            raise ValueError(f"no participant {handle!r}")
        if cmd == "publish":
            return {"sid": await player.publish(int(msg.get("width", 640)), int(msg.get("height", 360)),
                                                float(msg.get("fps", 15)))}
        if cmd == "unpublish":
            await player.unpublish()
        elif cmd == "attributes":
            await player.set_attributes(msg["attributes"])
        elif cmd == "metadata":
            await player.room.local_participant.set_metadata(msg["metadata"])
        elif cmd == "name":
            await player.room.local_participant.set_name(msg["name"])
        elif cmd == "leave":
            await players.pop(handle).leave()
        else:
            raise ValueError(f"unknown command {cmd!r}")
        return {}

    while line := await reader.readline():
        if not line.strip():
            continue
        msg: dict = {}
        try:
            msg = json.loads(line)
            answer = {"reply": msg.get("id"), "ok": True, **await run(msg)}
        except Exception as e:  # every command gets an answer
            answer = {"reply": msg.get("id"), "ok": False, "error": f"{type(e).__name__}: {e}"}
        _print(answer)
    for player in players.values():
        await player.leave()


if __name__ == "__main__":
    asyncio.run(serve())
