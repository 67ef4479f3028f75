#!/usr/bin/env python3
"""A watcher in a LiveKit room that reports what a publisher sends, as JSON.

It joins with a token it mints from LIVEKIT_API_KEY / LIVEKIT_API_SECRET and reports, one JSON
object per line (each with an "event" key):

  connected     {"room", "identity"}
  participant   {"identity", "attributes"}                   a remote participant is present
  track         {"identity", "name", "kind", "source", "codec", "width", "height", "simulcasted"}
  first_frame   {"identity", "width", "height", "ms_after_subscribe", "ms_after_start"}
  fps           {"identity", "fps", "frames", "seconds", "width", "height"}   once per window
  attributes    {"identity", "attributes", "changed"}
  left          {"identity", "reason"}                        reason by its protocol name
  report        a summary of all of it, last

Python use:
    report = asyncio.run(watch("my-room", publisher="player-1", until_leave=True))
    remove_participant("my-room", "player-1")

CLI:
    livekit_subscriber.py watch --room R [--publisher ID] [--window 3] [--timeout 30]
                                [--until-leave] [--skip 1]
    livekit_subscriber.py token --room R --identity ID [--admin]
    livekit_subscriber.py remove --room R --identity ID
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import sys
import time
import warnings
from typing import Any, Callable, Optional

from livekit import api, rtc
from livekit.rtc._ffi_client import FfiClient
from livekit.rtc._proto import ffi_pb2 as proto_ffi
from livekit.rtc._proto import video_frame_pb2 as proto_video_frame

# The development server's secret is short; PyJWT warns about that on every token.
warnings.filterwarnings("ignore", message="The HMAC key is")

Report = dict[str, Any]
Sink = Callable[[Report], None]


def _env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"livekit_subscriber: {name} is not set (start_livekit exports it)")
    return value


def server_url() -> str:
    return _env("LIVEKIT_URL")


def mint_token(room: str, identity: str, *, admin: bool = False, publish: bool = False) -> str:
    grants = api.VideoGrants(
        room_join=True,
        room=room,
        can_subscribe=True,
        can_publish=publish,
        can_update_own_metadata=True,
        room_admin=admin,
    )
    return (
        api.AccessToken(_env("LIVEKIT_API_KEY"), _env("LIVEKIT_API_SECRET"))
        .with_identity(identity)
        .with_name(identity)
        .with_grants(grants)
        .to_jwt()
    )


def _http_url(url: str) -> str:
    if url.startswith("ws://"):
        return "http://" + url[len("ws://") :]
    if url.startswith("wss://"):
        return "https://" + url[len("wss://") :]
    return url


async def remove_participant_async(room: str, identity: str) -> None:
    async with api.LiveKitAPI(
        _http_url(server_url()), _env("LIVEKIT_API_KEY"), _env("LIVEKIT_API_SECRET")
    ) as lk:
        await lk.room.remove_participant(api.RoomParticipantIdentity(room=room, identity=identity))


def remove_participant(room: str, identity: str) -> None:
    """Has the server remove `identity` from `room` (RoomService.RemoveParticipant)."""
    asyncio.run(remove_participant_async(room, identity))


def _reason_name(value: Optional[int]) -> Optional[str]:
    if value is None:
        return None
    try:
        return rtc.DisconnectReason.Name(value)
    except ValueError:
        return str(value)


class _BufferedVideoStream(rtc.VideoStream):
    """A video stream whose native queue holds two seconds of frames: the SDK's default of one
    frame drops frames whenever this loop is busy, which would count as frames lost on the way."""

    def _create_owned_stream(self) -> Any:
        assert self._track is not None
        req = proto_ffi.FfiRequest()
        new_video_stream = req.new_video_stream
        new_video_stream.track_handle = self._track._ffi_handle.handle
        new_video_stream.type = proto_video_frame.VideoStreamType.VIDEO_STREAM_NATIVE
        new_video_stream.normalize_stride = True
        new_video_stream.queue_size_frames = 60
        resp = FfiClient.instance.request(req)
        return resp.new_video_stream.stream


def _print_json(event: Report) -> None:
    print(json.dumps(event), flush=True)


async def watch(
    room: str,
    *,
    publisher: Optional[str] = None,
    identity: str = "watcher",
    window: float = 3.0,
    skip: float = 1.0,
    timeout: float = 30.0,
    until_leave: bool = False,
    sink: Sink = _print_json,
    on_frame: Optional[Callable[[rtc.VideoFrameEvent], None]] = None,
) -> Report:
    """Watches `room` until the publisher leaves (`until_leave`), or else until one frame-rate
    window has been measured, or `timeout` seconds have passed. `publisher` limits the report to
    one identity; `skip` seconds after the first frame are left out of the frame rate (the source
    sends slow black keep-alive frames before the first real one)."""
    started = time.monotonic()
    done = asyncio.Event()
    report: Report = {
        "tracks": [],
        "fps": [],
        "attributes": {},
        "attribute_changes": [],
        "left": None,
        "first_frame": None,
        "timed_out": False,
    }
    tasks: list[asyncio.Task[None]] = []

    def emit(event: str, /, **fields: Any) -> None:
        sink({"event": event, **fields})

    def wanted(p: rtc.RemoteParticipant) -> bool:
        return publisher is None or p.identity == publisher

    def describe(p: rtc.RemoteParticipant, pub: rtc.RemoteTrackPublication) -> Report:
        return {
            "identity": p.identity,
            "name": pub.name,
            "kind": rtc.TrackKind.Name(pub.kind),
            "source": rtc.TrackSource.Name(pub.source),
            "codec": pub.mime_type,
            "width": pub.width,
            "height": pub.height,
            "simulcasted": pub.simulcasted,
        }

    async def count_frames(p: rtc.RemoteParticipant, track: rtc.Track) -> None:
        subscribed = time.monotonic()
        stream = _BufferedVideoStream(track)
        window_start: Optional[float] = None
        frames = 0
        first: Optional[float] = None
        try:
            async for ev in stream:
                now = time.monotonic()
                if on_frame:
                    on_frame(ev)
                if first is None:
                    first = now
                    report["first_frame"] = {
                        "identity": p.identity,
                        "width": ev.frame.width,
                        "height": ev.frame.height,
                        "ms_after_subscribe": round((now - subscribed) * 1000, 1),
                        "ms_after_start": round((now - started) * 1000, 1),
                    }
                    emit("first_frame", **report["first_frame"])
                if now - first < skip:
                    continue
                if window_start is None:
                    window_start, frames = now, 0
                    continue
                frames += 1
                if now - window_start >= window:
                    seconds = now - window_start
                    fps = {
                        "identity": p.identity,
                        "fps": round(frames / seconds, 2),
                        "frames": frames,
                        "seconds": round(seconds, 3),
                        "width": ev.frame.width,
                        "height": ev.frame.height,
                    }
                    report["fps"].append(fps)
                    emit("fps", **fps)
                    window_start, frames = now, 0
                    if not until_leave:
                        done.set()
        finally:
            await stream.aclose()

    lk_room = rtc.Room()

    def on_participant(p: rtc.RemoteParticipant) -> None:
        if wanted(p):
            report["attributes"][p.identity] = dict(p.attributes)
            emit("participant", identity=p.identity, attributes=dict(p.attributes))

    def on_published(pub: rtc.RemoteTrackPublication, p: rtc.RemoteParticipant) -> None:
        if wanted(p):
            info = describe(p, pub)
            report["tracks"].append(info)
            emit("track", **info)

    def on_subscribed(
        track: rtc.Track, pub: rtc.RemoteTrackPublication, p: rtc.RemoteParticipant
    ) -> None:
        if wanted(p) and track.kind == rtc.TrackKind.KIND_VIDEO:
            # Width and height are known once the first packets are in; report them again.
            emit("track", **describe(p, pub))
            tasks.append(asyncio.ensure_future(count_frames(p, track)))

    def on_attributes(changed: dict[str, str], p: rtc.Participant) -> None:
        if isinstance(p, rtc.RemoteParticipant) and wanted(p):
            report["attributes"][p.identity] = dict(p.attributes)
            report["attribute_changes"].append({"identity": p.identity, "changed": dict(changed)})
            emit("attributes", identity=p.identity, attributes=dict(p.attributes),
                 changed=dict(changed))

    def on_left(p: rtc.RemoteParticipant) -> None:
        if wanted(p):
            report["left"] = {"identity": p.identity, "reason": _reason_name(p.disconnect_reason)}
            emit("left", **report["left"])
            if until_leave:
                done.set()

    lk_room.on("participant_connected", on_participant)
    lk_room.on("track_published", on_published)
    lk_room.on("track_subscribed", on_subscribed)
    lk_room.on("participant_attributes_changed", on_attributes)
    lk_room.on("participant_disconnected", on_left)

    await lk_room.connect(server_url(), mint_token(room, identity))
    emit("connected", room=room, identity=identity)
    for p in lk_room.remote_participants.values():
        on_participant(p)
        for pub in p.track_publications.values():
            on_published(pub, p)

    try:
        await asyncio.wait_for(done.wait(), timeout)
    except asyncio.TimeoutError:
        report["timed_out"] = True
    finally:
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        await lk_room.disconnect()
    report["seconds"] = round(time.monotonic() - started, 3)
    emit("report", **report)
    return report


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    w = sub.add_parser("watch", help="join a room and report what a publisher sends")
    w.add_argument("--room", required=True)
    w.add_argument("--publisher")
    w.add_argument("--identity", default="watcher")
    w.add_argument("--window", type=float, default=3.0, help="seconds per frame-rate report")
    w.add_argument("--skip", type=float, default=1.0, help="seconds after the first frame left out")
    w.add_argument("--timeout", type=float, default=30.0)
    w.add_argument("--until-leave", action="store_true", help="run until the publisher leaves")
    t = sub.add_parser("token", help="print a token for the development server")
    t.add_argument("--room", required=True)
    t.add_argument("--identity", required=True)
    t.add_argument("--admin", action="store_true")
    t.add_argument("--publish", action="store_true")
    r = sub.add_parser("remove", help="have the server remove a participant")
    r.add_argument("--room", required=True)
    r.add_argument("--identity", required=True)
    args = parser.parse_args(argv)

    if args.command == "token":
        print(mint_token(args.room, args.identity, admin=args.admin, publish=args.publish))
        return 0
    if args.command == "remove":
        remove_participant(args.room, args.identity)
        return 0
    report = asyncio.run(
        watch(
            args.room,
            publisher=args.publisher,
            identity=args.identity,
            window=args.window,
            skip=args.skip,
            timeout=args.timeout,
            until_leave=args.until_leave,
        )
    )
    return 1 if report["timed_out"] and not args.until_leave else 0


if __name__ == "__main__":
    sys.exit(main())
