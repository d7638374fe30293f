# Loaded by the plugin import hook from the plugin's own folder.


def describe(count):
    return "Clicks: " + str(count)
