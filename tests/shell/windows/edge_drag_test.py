#!/usr/bin/env python3
"""The restored main window, with a stand-in for the web view where the shell puts it, grows when
the X server's pointer drags its right edge: the edge belongs to the window, not to the page.

Usage: edge_drag_test.py WIN_PROBE_EXE (DISPLAY and WINEPREFIX set)."""
import os
import queue
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(ROOT, "..", "..", "..", "cmake", "wine-run")


def main():
    probe = subprocess.Popen([WINE_RUN, sys.argv[1], "-", "edges"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(l.split()) for l in probe.stdout] and None)
    reader.start()
    try:
        def next_line(kind):
            while True:
                words = lines.get(timeout=60)
                if words and words[0] == kind:
                    return [int(w) for w in words[1:]]

        left, top, right, bottom = next_line("window")
        width = right - left
        y = (top + bottom) // 2
        # Just inside the right edge, then 200 pixels further right.
        subprocess.run(["xdotool", "mousemove", "--sync", str(right - 2), str(y), "mousedown", "1"],
                       check=True)
        for step in range(1, 11):
            subprocess.run(["xdotool", "mousemove", "--sync", str(right - 2 + 20 * step), str(y)],
                           check=True)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        # Wine's sizing loop notices the release at the next motion.
        subprocess.run(["xdotool", "mousemove", "--sync", str(right + 300), str(y + 50)], check=True)
        grown = width
        while True:
            words = lines.get(timeout=60)
            if words[:1] == ["size"]:
                grown = int(words[1])
            elif words[:1] == ["sized"]:
                break
        print(f"edge_drag_test: {width} -> {grown} pixels wide")
        if grown < width + 150:
            print("edge_drag_test: the window did not grow", file=sys.stderr)
            return 1
    except queue.Empty:
        print("edge_drag_test: no sizing by the drag ended within a minute", file=sys.stderr)
        return 1
    finally:
        probe.stdin.close()
        probe.wait(timeout=60)
        reader.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
