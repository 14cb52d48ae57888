#!/usr/bin/env python3
"""One start-up measurement: launch a window program in its own session on the current (private,
blank) X display, time until the screen shows rendered page content, then sum the PSS of every
process it started (descendants, its session, and, when RUN_HOME names this start's own HOME
folder, anything else running with it) and stop them all.

usage: [SHOT=file.png] [RUN_HOME=folder] [WAIT_FOR_PROCESS=name] measure.py TIMEOUT_S SETTLE_S --
       PROGRAM [ARGS...]
prints: "<ms to render> <PSS KiB>", or "timeout <PSS KiB>" when nothing rendered in time.

"Rendered" means the sign-in form itself is drawn: a row of the screen holds at least BUTTON_RUN
pixels of the form's submit button colour (the theme's primary fill), and the screen holds more
than MIN_COLOURS distinct pixel values in a sample (the form's text and artwork; a blank or
single-colour window or a splash does not count). Grabbing through libX11 in-process keeps one
poll near 20 ms.
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

MIN_COLOURS = 64
BUTTON_COLOUR = (0x49, 0x3B, 0xDC)  # the sign-in button's fill
BUTTON_RUN = 200
POLL_S = 0.02


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XDisplayWidth.argtypes = self.x.XDisplayHeight.argtypes = [ctypes.c_void_p,
                                                                          ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            sys.exit("measure.py: cannot open the X display")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.width = self.x.XDisplayWidth(self.display, 0)
        self.height = self.x.XDisplayHeight(self.display, 0)

    def form_drawn(self):
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = self.x.XGetImage(self.display, self.root, 0, 0, self.width, self.height,
                                 all_planes, z_pixmap)
        if not image:
            return False
        try:
            size = image.contents.bytes_per_line * image.contents.height
            data = ctypes.string_at(image.contents.data, size)
            # 32-bit pixels, blue first; the fourth byte is padding.
            red, green, blue = BUTTON_COLOUR
            button = any(bytes((blue, green, red, pad)) * BUTTON_RUN in data for pad in (0, 255))
            return button and len(set(memoryview(data).cast("I")[::7])) > MIN_COLOURS
        finally:
            self.x.XFree(image.contents.data)
            self.x.XFree(image)


def session_pids(sid):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getsid(int(entry)) == sid:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def same_home(home):
    # Crash handlers start their own session away from the tree but keep the run's HOME.
    marker = b"\0HOME=" + home.encode() + b"\0"
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if marker in b"\0" + environ.read():
                        pids.append(int(entry))
            except OSError:
                pass
    return pids


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        with open(f"/proc/{pid}/stat") as stat:
            pid = int(stat.read().rsplit(")", 1)[1].split()[1])
    return pids


def run_pids(leader):
    pids = set(descendants(leader)) | set(session_pids(leader))
    if os.environ.get("RUN_HOME"):
        pids |= set(same_home(os.environ["RUN_HOME"]))
    return pids - ancestors()


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss_kib(leader):
    return sum(pss_kib(pid) for pid in run_pids(leader))


def stop(leader):
    for sig, wait_s in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 2.0)):
        pids = run_pids(leader)
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + wait_s
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
            time.sleep(0.05)
        if not any(os.path.exists(f"/proc/{p}") for p in pids):
            return


def wait_for_process(leader, name, deadline):
    """Memory counts only once the named helper (the host's gateway) runs in the tree."""
    while name and time.monotonic() < deadline:
        for pid in run_pids(leader):
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().strip() == name:
                        return
            except OSError:
                pass
        time.sleep(POLL_S)


def main():
    timeout_s, settle_s = float(sys.argv[1]), float(sys.argv[2])
    command = sys.argv[sys.argv.index("--") + 1:]
    screen = Screen()
    if screen.form_drawn():
        sys.exit("measure.py: the display is not blank before the start")
    start = time.monotonic()
    child = subprocess.Popen(command, start_new_session=True, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rendered_ms = None
    try:
        while time.monotonic() - start < timeout_s and child.poll() is None:
            taken = time.monotonic()
            if screen.form_drawn():
                rendered_ms = (taken - start) * 1000
                break
            time.sleep(POLL_S)
        if rendered_ms is not None:
            wait_for_process(child.pid, os.environ.get("WAIT_FOR_PROCESS"), start + timeout_s)
            time.sleep(settle_s)
            if os.environ.get("SHOT"):
                # What the signal saw, to check that it is the page and not an error screen.
                subprocess.run(["import", "-window", "root", os.environ["SHOT"]], check=False)
        memory = tree_pss_kib(child.pid)
    finally:
        stop(child.pid)
        child.wait()
    print(f"{rendered_ms:.0f} {memory}" if rendered_ms is not None else f"timeout {memory}")


if __name__ == "__main__":
    main()
