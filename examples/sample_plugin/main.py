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

# Row 0 and column 0 of the plugin's frame take all the spare room: one
# transparent frame there, kept to the top left, holds everything else, so
# the page stays together however large the window grows.
content = quenbyui.Frame(base, fg_color="transparent", corner_radius=0)
content.grid(row=0, column=0, sticky="nw", padx=10, pady=10)

title = quenbyui.Label(content, text="SampleCounter", anchor="w", font=("", 16, "bold"))
title.grid(row=0, column=0, columnspan=2, sticky="w", pady=(0, 4))

shown = quenbyui.Label(content, text=counter_text.describe(count), anchor="w")
shown.grid(row=1, column=0, columnspan=2, sticky="w", pady=(0, 8))

quenbyui.Label(content, text="Note sent with the next click:", anchor="w").grid(
    row=2, column=0, sticky="w", pady=4)
note = quenbyui.Entry(content, width=240)
note.grid(row=2, column=1, sticky="w", padx=(10, 0), pady=4)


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


buttons = quenbyui.Frame(content, fg_color="transparent", corner_radius=0)
buttons.grid(row=3, column=0, columnspan=2, sticky="w", pady=(10, 0))
click = quenbyui.Button(buttons, text="Click", command=on_click)
click.grid(row=0, column=0, padx=(0, 10))
reset = quenbyui.Button(buttons, text="Reset", command=on_reset)
reset.grid(row=0, column=1)

pluginHelper.PrintLog("SampleCounter", "ready, count = " + str(count))

# Stay alive: ask CheckExit at least every few seconds (the watchdog ends a
# plugin that stays silent for more than 5 s) and stop when it says False.
started = time.time()
while pluginHelper.CheckExit():
    pluginHelper.SendTolvane("uptime", int(time.time() - started), 0)
    time.sleep(1.0)
