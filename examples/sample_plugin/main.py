# SampleCounter: a small plugin for QuenbyApp.
#
# It shows a label, an entry and two buttons in its page of the main window,
# keeps a click count in its own saved values, and sends every new count to
# the stream instance (while streaming is on) as the event "clicks".
import pluginHelper
import quenbyui
import time

import counter_text  # counter_text.py, beside this file

base = pluginHelper.guiMaster          # this plugin's frame in the main window
count = pluginHelper.ReadValueWithDefault("count", 0)

title = quenbyui.Label(base, text="SampleCounter", anchor="w")
title.grid(row=0, column=0, columnspan=2, sticky="ew", padx=10, pady=(10, 4))

shown = quenbyui.Label(base, text=counter_text.describe(count), anchor="w")
shown.grid(row=1, column=0, columnspan=2, sticky="ew", padx=10)

quenbyui.Label(base, text="Note sent with the next click:", anchor="w").grid(
    row=2, column=0, sticky="w", padx=10, pady=4)
note = quenbyui.Entry(base, width=200)
note.grid(row=2, column=1, sticky="ew", padx=10, pady=4)


def on_click():
    # Runs on the GUI thread; keep it short.
    global count
    count += 1
    pluginHelper.SaveValue("count", count)
    pluginHelper.SendTolvane("clicks", count, 0)
    text = note.get()
    if text:
        pluginHelper.SendTolvane("note", text, 1)
        note.delete(0, "end")
    shown.configure(text=counter_text.describe(count))


def on_reset():
    global count
    count = 0
    pluginHelper.SaveValue("count", 0)
    shown.configure(text=counter_text.describe(0))
    pluginHelper.PrintLog("SampleCounter", "count reset")


click = quenbyui.Button(base, text="Click", command=on_click)
click.grid(row=3, column=0, padx=10, pady=10)
reset = quenbyui.Button(base, text="Reset", command=on_reset)
reset.grid(row=3, column=1, padx=10, pady=10)

pluginHelper.PrintLog("SampleCounter", "ready, count = " + str(count))

# Stay alive: ask CheckExit at least every few seconds (the watchdog ends a
# plugin that stays silent for more than 5 s) and stop when it says False.
started = time.time()
while pluginHelper.CheckExit():
    pluginHelper.SendTolvane("uptime", int(time.time() - started), 0)
    time.sleep(1.0)
