#!/usr/bin/env python3
"""Many start/close cycles of the built app under load, counting closes
that are not acted on.

Each cycle: a private Xvfb, a fresh copy of the program with nine plugins (a
busy loop that never calls CheckExit, a saver and a logger every 20 ms, a
thread saver, a slow importer, two raising at import, a sender, a ticker),
then the close a window manager sends (WM_DELETE_WINDOW) and a wait for the
exit. --aim watchdog sends the close when the console says the watchdog
stops the busy loop (plus 0..--jitter ms); --aim random sends it 0.2-4.5 s
after the map; --aim around aims at the moment the stop came in the runs
before, from --spread s before it to --spread s after. A close is counted
lost when, --grace seconds after it, the process has not ended and its
window is still mapped; a second close is sent then, and the run's folder
(console with times relative to the close, standard error) is kept.
--preload runs the app with an LD_PRELOAD library, e.g. the build of
tools/close_trace_preload.c, whose lines on standard error tell whether
the close was read from the display at all.

    tools/close_cycles.py --app build/QuenbyApp --jobs 4 --minutes 3 --aim around
    tools/close_cycles.py --wish tools/close_wish.tcl --jobs 4 --minutes 3 --aim random
"""
import argparse
import ctypes
import ctypes.util
import os
import random
import shutil
import subprocess
import tempfile
import threading
import time

PLUGINS = {
    "busy": "x = 0\nwhile True:\n    x += 1\n",
    "saver": ("import pluginHelper\nimport time\nn = 0\n"
              "while pluginHelper.CheckExit():\n"
              "    n += 1\n    pluginHelper.SaveValue('k', n)\n    time.sleep(0.02)\n"),
    "logger": ("import pluginHelper\nimport time\nn = 0\n"
               "while pluginHelper.CheckExit():\n"
               "    n += 1\n    pluginHelper.PrintLog('Logger', str(n))\n    time.sleep(0.02)\n"),
    "tsaver": ("import pluginHelper\nimport threading\nimport time\n"
               "def run():\n    n = 0\n    while pluginHelper.CheckExit():\n"
               "        n += 1\n        pluginHelper.SaveValue('t', n)\n        time.sleep(0.02)\n"
               "threading.Thread(target=run, daemon=True).start()\n"
               "while pluginHelper.CheckExit():\n    time.sleep(0.05)\n"),
    "slow": ("import time\ntime.sleep(2)\nimport pluginHelper\n"
             "while pluginHelper.CheckExit():\n    time.sleep(0.05)\n"),
    "raise1": "raise ValueError('at import')\n",
    "raise2": "import nosuchmodule\n",
    "sender": ("import pluginHelper\nimport time\nn = 0\n"
               "while pluginHelper.CheckExit():\n"
               "    n += 1\n    pluginHelper.SendTolvane('ev', n, 'none')\n    time.sleep(0.02)\n"),
    "ticker": ("import pluginHelper\nimport quenbyui\nimport time\n"
               "label = quenbyui.Label(pluginHelper.guiMaster, text='0')\n"
               "label.grid(row=0, column=0)\nn = [0]\n"
               "def tick():\n    n[0] += 1\n    label.configure(text=str(n[0]))\n"
               "    label.after(50, tick)\n"
               "label.after(50, tick)\n"
               "while pluginHelper.CheckExit():\n    time.sleep(0.05)\n"),
}

# ---- Xlib through ctypes ----
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]

# A close sent to a window that has just gone is a BadWindow error, which
# Xlib's own handler would end this script for.
x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_IGNORE_X_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda display, event: 0)
x11.XSetErrorHandler(ctypes.cast(_IGNORE_X_ERRORS, ctypes.c_void_p))

MAP_NOTIFY, UNMAP_NOTIFY, DESTROY_NOTIFY, CLIENT_MESSAGE = 19, 18, 17, 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class Watcher:
    def __init__(self, display):
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)
        x11.XSelectInput(self.dpy, x11.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        x11.XSync(self.dpy, 0)
        self.unmapped = set()

    def poll(self):
        """Reads pending events; returns [(type, window)]."""
        out = []
        ev = ctypes.create_string_buffer(192)
        while x11.XPending(self.dpy):
            x11.XNextEvent(self.dpy, ev)
            t = int.from_bytes(ev.raw[0:4], "little")
            w = int.from_bytes(ev.raw[40:48], "little")  # xmap/xunmap/xdestroywindow.window
            if t in (UNMAP_NOTIFY, DESTROY_NOTIFY):
                self.unmapped.add(w)
            out.append((t, w))
        return out

    def name(self, w):
        p = ctypes.c_char_p()
        if x11.XFetchName(self.dpy, w, ctypes.byref(p)) and p.value is not None:
            n = p.value.decode(errors="replace")
            return n
        return None

    def wait_mapped(self, title, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for t, w in self.poll():
                if t == MAP_NOTIFY and self.name(w) == title:
                    return w
            time.sleep(0.005)
        return None

    def close(self, w):
        ev = ctypes.create_string_buffer(192)
        buf = bytearray(192)
        buf[0:4] = CLIENT_MESSAGE.to_bytes(4, "little")
        buf[32:40] = w.to_bytes(8, "little")
        buf[40:48] = x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0).to_bytes(8, "little")
        buf[48:52] = (32).to_bytes(4, "little")
        buf[56:64] = x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0).to_bytes(8, "little")
        ctypes.memmove(ev, bytes(buf), 192)
        x11.XSendEvent(self.dpy, w, 0, 0, ev)
        x11.XFlush(self.dpy)

    def shut(self):
        x11.XCloseDisplay(self.dpy)


def start_xvfb():
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                          "-noreset", "-nolisten", "tcp"], pass_fds=(w,),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        c = os.read(r, 16)
        if not c:
            break
        num += c
    os.close(r)
    return p, ":" + num.decode().strip()


def install(app, folder):
    built = os.path.dirname(os.path.abspath(app))
    shutil.copy2(app, os.path.join(folder, "QuenbyApp"))
    shutil.copytree(os.path.join(built, "resource"), os.path.join(folder, "resource"))
    for i, (name, src) in enumerate(PLUGINS.items()):
        d = os.path.join(folder, "QuenbyAppData", "plugin", "p%d" % i)
        os.makedirs(d)
        with open(os.path.join(d, "plugin.json"), "w") as f:
            f.write('{"plugin_name": "%s", "plugin_file": "main.py", "load": true}' % name)
        with open(os.path.join(d, "main.py"), "w") as f:
            f.write(src)


OFFSETS = []


def one_cycle(args, rng):
    tmp = tempfile.mkdtemp(prefix="closecyc-")
    xvfb, display = start_xvfb()
    result = {"lost": False, "mapped": False, "status": None, "aimed": False}
    proc = wm = out = err = None
    try:
        if args.wish:
            cmd = ["wish", os.path.abspath(args.wish)]
        else:
            install(args.app, tmp)
            cmd = [os.path.join(tmp, "QuenbyApp")]
        wm = Watcher(display)
        env = dict(os.environ, DISPLAY=display, HOME=tmp)
        if args.preload:
            env["LD_PRELOAD"] = args.preload
        out = open(os.path.join(tmp, "stdout"), "wb")
        err = open(os.path.join(tmp, "stderr"), "wb")
        proc = subprocess.Popen(cmd, cwd=tmp, env=env,
                                stdout=subprocess.PIPE, stderr=err)
        lines = []
        seen = threading.Event()
        raised = []

        def reader():
            for line in proc.stdout:
                lines.append((time.monotonic(), line))
                out.write(line)
                out.flush()
                if b"!!!! raise_exception !!!!" in line and not seen.is_set():
                    raised.append(time.monotonic())
                    seen.set()
        threading.Thread(target=reader, daemon=True).start()
        w = wm.wait_mapped("QuenbyApp", 60)
        if w is None:
            return result
        result["mapped"] = True
        t_map = time.monotonic()
        if args.aim == "around" and len(OFFSETS) >= 3:
            # The stop comes about as long after the map as in the runs
            # before: aim at it, from a little before to a little after.
            d = sorted(OFFSETS)[len(OFFSETS) // 2] + rng.uniform(-args.spread, args.spread)
            time.sleep(max(0.0, t_map + d - time.monotonic()))
            result["aimed"] = True
        elif args.aim in ("watchdog", "around"):
            result["aimed"] = seen.wait(20)
            if result["aimed"]:
                OFFSETS.append(raised[0] - t_map)
            time.sleep(rng.uniform(0, args.jitter / 1000.0))
        else:
            time.sleep(rng.uniform(0.2, 4.5))
        t_close = time.monotonic()
        wm.close(w)
        try:
            result["status"] = proc.wait(args.grace)
        except subprocess.TimeoutExpired:
            wm.poll()
            if w in wm.unmapped:
                # Acted on: the window went; the exit waits for something else.
                result["slow"] = True
                try:
                    result["status"] = proc.wait(30)
                except subprocess.TimeoutExpired:
                    result["status"] = "hung"
                return result
            result["lost"] = True
            wm.close(w)
            t2 = time.monotonic()
            try:
                result["status"] = proc.wait(30)
                result["second"] = time.monotonic() - t2
            except subprocess.TimeoutExpired:
                result["status"] = "hung"
            keep = os.path.join(args.keep, os.path.basename(tmp))
            shutil.copytree(tmp, keep, ignore=shutil.ignore_patterns("QuenbyApp", "resource"),
                            symlinks=True)
            with open(os.path.join(keep, "close_at"), "w") as f:
                f.write("close sent at %.3f\n" % t_close)
                for t, line in lines:
                    f.write("%+.3f %s\n" % (t - t_close, line.decode(errors="replace").rstrip()))
            result["kept"] = keep
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        for f in (out, err):
            if f:
                f.close()
        if wm:
            wm.shut()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", help="the built QuenbyApp")
    ap.add_argument("--wish", help="a Tcl/Tk script run by wish instead of the app")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--minutes", type=float, default=3)
    ap.add_argument("--aim", choices=["watchdog", "around", "random"], default="watchdog")
    ap.add_argument("--jitter", type=float, default=30, help="ms after the watchdog's word")
    ap.add_argument("--spread", type=float, default=0.3,
                    help="--aim around: seconds before and after the expected stop")
    ap.add_argument("--grace", type=float, default=6)
    ap.add_argument("--keep", default="/tmp/close-lost")
    ap.add_argument("--preload", default="", help="LD_PRELOAD for the app (tracing)")
    args = ap.parse_args()
    os.makedirs(args.keep, exist_ok=True)
    end = time.monotonic() + args.minutes * 60
    stats = {"cycles": 0, "lost": 0, "unmapped": 0, "bad": 0, "aimed": 0, "slow": 0}
    mu = threading.Lock()

    def worker(seed):
        rng = random.Random(seed)
        while time.monotonic() < end:
            r = one_cycle(args, rng)
            with mu:
                if not r["mapped"]:
                    stats["unmapped"] += 1
                    continue
                stats["cycles"] += 1
                stats["aimed"] += 1 if r["aimed"] else 0
                stats["slow"] += 1 if r.get("slow") else 0
                if r["status"] not in (0,):
                    stats["bad"] += 1
                if r["lost"]:
                    stats["lost"] += 1
                    print("LOST", r, flush=True)
    ts = [threading.Thread(target=worker, args=(i,)) for i in range(args.jobs)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    print("cycles %(cycles)d (aimed at the watchdog %(aimed)d) lost %(lost)d "
          "slow-exit %(slow)d not-mapped %(unmapped)d bad-status %(bad)d" % stats)


if __name__ == "__main__":
    main()
