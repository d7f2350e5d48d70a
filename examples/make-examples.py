#!/usr/bin/env python3
# Writes the sample menu and its text files with DOS line ends (CR LF) and
# code page 437 bytes, as a DOS editor would have saved them.
import os

E = "\x1b["
here = os.path.dirname(os.path.abspath(__file__))


def put(name, lines):
    data = "".join(l + "\r\n" for l in lines).encode("cp437")
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


put("MENU.CFG", [
    "The Lantern Harbour BBS",
    "Bulletins, News and Help",
    "Welcome and board rules",
    "WELCOME.TXT",
    "Board news (a long one, read it page by page)",
    "NEWS.TXT",
    "How to use this menu",
    "HELP.TXT",
])

put("WELCOME.TXT", [
    E + "1;33m  Welcome to The Lantern Harbour BBS!" + E + "0m",
    "",
    E + "1;36m  \u2554" + "\u2550" * 40 + "\u2557",
    "  \u2551" + E + "1;37m   A few rules keep the harbour calm:   " + E + "1;36m\u2551",
    "  \u255a" + "\u2550" * 40 + "\u255d" + E + "0m",
    "",
    E + "1;32m  1." + E + "0;37m Be kind to the other callers.",
    E + "1;32m  2." + E + "0;37m One account per caller, please.",
    E + "1;32m  3." + E + "0;37m No advertising in the message bases.",
    E + "1;32m  4." + E + "0;37m Upload what you may share, nothing else.",
    E + "1;32m  5." + E + "0;37m Say goodbye before you hang up!",
    "",
    E + "1;35m  The sysop reads every note left at the main menu." + E + "0m",
])

news = [E + "1;33m  Harbour News" + E + "0m", E + "0;36m  " + "\u2500" * 40 + E + "0m", ""]
topics = ["the file area", "the message bases", "the door games", "the new modem",
          "the weekend chat", "the backup tapes", "the upload ratios", "the new users"]
for i in range(1, 58):
    t = topics[i % len(topics)]
    colour = "1;32" if i % 2 else "0;37"
    news.append(E + colour + "m  %2d. A short note about %s, item %d of the week." % (i, t, i) + E + "0m")
news += ["", E + "1;31m  That is all the news for now." + E + "0m"]
put("NEWS.TXT", news)

put("HELP.TXT", [
    E + "1;37m  How to use this menu" + E + "0m",
    "",
    "  Press the letter of a choice to read it.",
    "  While a file is shown, the MORE prompt offers:",
    E + "1;36m    S" + E + "0m  stop and go back to the menu",
    E + "1;36m    N" + E + "0m  show the rest without stopping",
    E + "1;36m    Enter" + E + "0m  one more page",
    "  Any key while the text scrolls stops the listing.",
    "  Press Q at the menu to return to the BBS.",
])
