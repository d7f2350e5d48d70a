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

# The sysop's documentation, named on every start-up error screen. Code page
# 437, CR LF, at most 80 columns.
DOC = """
\u2554""" + "\u2550" * 76 + """\u2557
\u2551                  QUELMAR, a menu door for bulletin boards                  \u2551
\u2551                       Documentation for the sysop                          \u2551
\u255a""" + "\u2550" * 76 + """\u255d

QUELMAR shows a caller a framed menu of up to 25 text files (bulletins, rules,
news), pages the chosen one 22 lines at a time and returns to the board when
the caller presses Q. It is a DOS-era door that runs on Linux over a small
stand-in PC; what its COM ports are wired to is set in the environment.

This file covers: 1. Installing  2. The menu file  3. The command line
4. Drop files  5. Machine settings  6. Running it from a board  7. The keys
8. Exit codes  9. Error log and call log  10. The sysop's tools  11. Examples


1. INSTALLING
-------------
  make install                    the program in /usr/local/bin/quelmar
  make install PREFIX=/opt/bbs    the program in /opt/bbs/bin/quelmar

The sample menu (MENU.CFG, WELCOME.TXT, NEWS.TXT, HELP.TXT) and this file are
installed in share/quelmar/examples/, the manual page quelmar(1) in
share/man/man1/. Copy the examples to your door directory as a start.


2. THE MENU FILE
----------------
Named with /J:. Plain DOS text, one item per line:

  The Lantern Harbour BBS      the BBS name (50 characters fit the frame;
                               up to 60 are kept, and more widen it)
  Bulletins, News and Help     the menu title (the same)
  Welcome and board rules      description of choice A (70 are shown)
  WELCOME.TXT                  path of choice A (80 characters are kept)
  Board news                   choice B ...
  C:\\BBS\\TEXT\\NEWS.TXT

Up to 25 choices, lettered A to P and R to Z (Q is quit); a 26th and further
pairs are not read. A choice whose path is missing gets an empty path, and
choosing it ends the call as a missing file. The file is read again every
time the menu is shown, so you may edit it while callers are on.

Line ends: menu and text files need CR line ends, as DOS wrote them (CR LF,
or a bare CR). In a file with Linux LF-only line ends the LF is an ordinary
character: the whole file reads as one line, cut at 80 bytes. Convert it with
unix2dos, or start the door with QUELMAR_TEXT=unix. A Ctrl-Z ends a file.
Text files are sent as they are: code page 437 characters and ANSI colour
sequences reach the caller unchanged; lines over 80 bytes are cut at 80.
A line that runs on for over 1 MiB may never end (/dev/zero, a FIFO fed for
ever): in a menu or drop file it makes the file unusable (the menu's "not
found" screen, exit code 1; the drop file's ERROR 5); in a listing the door
waits through it as at a prompt, using next to no CPU: any key stops the
listing after that line, and the bell and the time-out come after 60 and
120 seconds.

Paths are DOS paths: \\ or / separate, a drive letter maps to a host
directory (QUELMAR_DRIVE_C, below; without one C: is /), names are matched
without regard to case (News.Txt finds NEWS.TXT), and a relative path is
relative to the door's working directory.


3. THE COMMAND LINE
-------------------
  quelmar <drop-file switch> /J:<menu file> [other switches]  (at most 7)
  quelmar /D:C:\\BBS\\NODE1 /J:C:\\DOORS\\MENU.CFG
  quelmar /L /N:Local_Sysop /Z:60 /J:MENU.CFG                  (a local test)

Switches begin with /, the letter in either case. The drop-file switch may
carry the drop file's directory (/D:C:\\BBS or /DC:\\BBS\\); without one the
file is looked for in the current directory. One drop-file switch (or /9).

  /J:path   the menu file (required; a later /J replaces an earlier one;
            a / ends the path)
  /1        PCBoard.Sys (fixed layout: local flag, name, seconds left)
  /2        Jumper.Dat
  /4        Chain.Txt (WWIV)
  /5        CurrUser.BBS
  /6        SFDoors.Dat (Spitfire)
  /7        Auntie.Sys
  /D        Door.Sys, first layout: line 1 name, line 2 port (0 local, 1-4
            COM1-4), line 4 minutes
  /S        Door.Sys, second layout: line 1 port at column 4, line 10 name,
            line 19 minutes, line 21 screen length
  /F        UserInfo.Txt
  /H        Info.Txt
  /M        Number.Txt
  /O[nn]    LastUser.Dat, or LastUSnn.Dat with two hex digits (binary record)
  /P        PCBoard.Sys (binary record)
  /R[n]     DoorInfo.Def, or DorInfon.Def for node digit n (DORINFO)
  /W        CallInfo.BBS (Wildcat)
  /9        no drop file; only records the program's directory
  /0 /3 /8 /G /U   XBBS, Opus-CBCS 1.13, Sapphire, Genesis, UBBS: reported
            as not supported
  /C:n      use COMn (1-4) whatever the drop file says
  /I:i:nnnn IRQ i (hex digit 0-F) and port address nnnn (4 hex digits),
            e.g. /I:4:03F8
  /L        local: the caller sits at the console, no serial port (not with
            /C or /I)
  /N:name   the caller's name; _ becomes a space (/N:JOHN_SMITH)
  /Z:n      the caller's minutes (2 are kept back; at most 50)
  /K        do not watch the carrier
  /B        CTS flow control on transmit
  /Q        quiet: no bells on the local screen
  /A[:x]    time-left setting (at least 5; accepted, not used by this door)
  /X:nn     Hall of Fame limit (1-19; accepted, not used by this door)
  /Y:path   Hall of Fame path (accepted, not used by this door)

A drop file never grants more than 50 minutes, and 2 are kept back (40
minutes become 38; 9 or fewer become 8). A bad command line or a missing or
unreadable drop file is shown on the local screen, logged in QUELMAR.ERR, and
the door returns to the board with exit code 0; the caller sees nothing.


4. DROP FILES
-------------
The door reads only the caller's name, the time left, the screen length where
the format has one, and the port:

  File                  Name                Time              Port
  Door.Sys (/D)         line 1              line 4            line 2, col. 1
  Door.Sys (/S)         line 10             line 19           line 1, col. 4
                        (screen length line 21)
  Chain.Txt (/4)        line 2 (# line 1,   line 16, seconds  line 21; line
                        line 3 the detail)  (screen line 10)  15 0 = local
  DorInfon.Def (/R)     lines 7 and 8       line 12           line 4, col. 4
  SFDoors.Dat (/6)      line 2 (# line 1)   line 7            line 6
  CurrUser.BBS (/5)     line 1              line 13           line 6
  Jumper.Dat (/2)       lines 5 and 6       line 8            line 9, col. 4
                        (line 3 the detail)
  UserInfo.Txt (/F)     line 1              line 4, seconds   line 5
  Number.Txt (/M)       line 1              line 4, seconds   line 5
  Info.Txt (/H)         line 1              line 7            line 3; LOCAL
                                                              in line 2
  CallInfo.BBS (/W)     line 1              line 5            line 29, col. 4;
                        (screen length line 23)               LOCAL in line 28
  PCBoard.Sys (/P)      bytes 84-108        bytes 61-62       byte 125 (0 or
                                            (16-bit)          L local, 1-4)
  PCBoard.Sys (/1),     bytes 14-38         bytes 76-79,      L at byte 10
  Auntie.Sys (/7)                           seconds (MBF)     = local
  LastUser.Dat (/O)     bytes 104-135       bytes 1030-1031   byte 1024 (0
                        (bytes 0-35 the     (screen length    local), byte
                        detail)             byte 173, +2)     1026 (0 = COM1)

A port digit of 0 means a local caller, 1 to 4 COM1 to COM4 (COM2 and COM4 on
IRQ 3). Text drop files are DOS text with CR LF line ends; one without a
single CR (as Synchronet writes them for native doors) is read as Linux text,
its lines ending at the LF. A minimal Door.Sys for /D:

  Jane Caller
  1
  (unused)
  40


5. MACHINE SETTINGS (ENVIRONMENT)
---------------------------------
The door drives an 8250 UART on COM1-COM4 as it would on a PC; what each port
is wired to on Linux is set in the environment, as for an emulator, or by
QUELMAR_NAME=VALUE words before the switches on the command line, for a board
that fills in a port or a path there (they count as none of the 7 switches):

  quelmar QUELMAR_COM1=tcp:127.0.0.1:4711,raw /C:1 /S:/srv/bbs/node1 /J:MENU.CFG

The words of a setting (unix, syslog, stdio, utf8, raw ...) are matched
without regard to case; a value the door does not take (QUELMAR_TEXT=yes) is
named once on standard error with what it takes.

  QUELMAR_COM1 ... QUELMAR_COM4
      a device (/dev/ttyS0, /dev/ttyUSB0, a pty slave); fd:N, a connected
      socket or tty the board hands over on descriptor N; door32:PATH, the
      descriptor on line 2 of that DOOR32.SYS (section 6); stdio, the
      caller on standard input and output; tcp:HOST:PORT, connect;
      listen:[HOST:]PORT, wait for one caller (loopback without a host).
      Options after commas: irq=N; telnet or raw (telnet handling; on for
      tcp: and listen:, off otherwise); utf8 (the caller's terminal is
      UTF-8: the glyphs of code page 437, the low ones such as smileys and
      card suits too, go out in UTF-8, and each ESC[2J is followed by ESC[H;
      without utf8 the caller gets the door's bytes exactly).
      Default: COMn is /dev/ttyS(n-1). COM2 and COM4 are on IRQ 3, as on a
      PC; /C:2 keeps the door on IRQ 4, and the door says so once with the
      fix (/I:3:02F8 in place of /C:2, or ,irq=4).
  QUELMAR_CONSOLE
      [PATH][,utf8|,cp437]. PATH: where the local screen goes, for every
      wiring (a pty to watch, a log file); the local keyboard is then that
      terminal, or none. Default: standard output, or /dev/null when
      standard output is a line (the same socket or terminal, as with fd:0
      under inetd); standard error that is a line goes there too. ,utf8 or
      ,cp437 forces the screen's character set, which otherwise follows the
      locale (an empty environment gives the C locale, and raw CP437). A
      regular file starts afresh with each call, as a shell's > makes it
      (so give each node its own).
  QUELMAR_LOCKDIR
      where a device line (a serial port or pty) takes its UUCP lock file,
      LCK.. and the device's path under /dev with / as _ (LCK..ttyS0,
      LCK..pts_3), holding the door's pid. Default /var/lock. A lock of a
      live process means the line is in use: it is reported and the port is
      a dead line; a stale lock is removed. The line is also opened with
      TIOCEXCL.
  QUELMAR_DRIVE_C (any letter)
      the host directory of that drive. Default /. QUELMAR_DRIVE_C=/srv/bbs
      makes C:\\TEXT\\NEWS.TXT the file /srv/bbs/TEXT/NEWS.TXT.
  QUELMAR_TEXT
      unix: a lone LF also ends a line in every file the door reads.
      Unset: DOS text (a lone LF is data).
  QUELMAR_LOG
      the call log (section 9): a host file path, or syslog. Unset: no log.
  QUELMAR_TRACE
      a host file for the call's trace (section 9). Unset: no trace.

A line that cannot be opened is reported once on standard error and behaves
as a line with no carrier, so the door ends the call at once as it would on a
dead modem. On a tty, DTR and RTS follow the UART and DCD is read from the
port; on a socket or pty the carrier is present while the peer is connected.
SIGHUP or SIGTERM from the board drops the carrier: the door returns within a
second with exit code 0 and the terminal restored.


6. RUNNING IT FROM A LINUX BOARD
--------------------------------
The examples keep the menu and its files in /srv/bbs/doors/quelmar and the
node directory, where the board writes the drop file, in /srv/bbs/node1.

Linux boards write the standard 52-line DOOR.SYS: that is /S, the second
layout (COM1: on line 1, the name on line 10, minutes on line 19). A board
that writes COM0: (local) there for a telnet caller leaves the door local:
put /C:1 BEFORE the drop-file switch. /J: takes a DOS path and a / ends it:
name the menu relative to the door's directory and start the door there, or
through a drive letter (QUELMAR_DRIVE_D=/srv/bbs/doors and
/J:D:\\QUELMAR\\MENU.CFG).

The board hands over the caller's connection on descriptors 0 and 1:

  cd /srv/bbs/doors/quelmar
  QUELMAR_COM1=fd:0 quelmar /C:1 /S:/srv/bbs/node1 /J:MENU.CFG

The local screen never goes to the caller: it goes to QUELMAR_CONSOLE
(/dev/null unless a terminal to watch on is named). Another descriptor: fd:N.

A board that writes DOOR32.SYS: line 2 names the caller's descriptor, and
without a drop-file switch the door takes the caller's name from line 6 and
the minutes from line 9 (the port from line 1: 0 local, else the wired one):

  QUELMAR_COM1=door32:/srv/bbs/node1/door32.sys quelmar /J:MENU.CFG

With a drop-file switch as well, a drop file written more than 10 seconds
before the DOOR32.SYS is left from an earlier call and never read: start-up
error 22. docs/boards.md in the source has each board's own recipe (ENiGMA,
Synchronet, Mystic, agetty).

The door's user must be able to write: the drop file (opened for reading and
writing), the working directory (QUELMAR.ERR), the lock directory of a device
line and the call log. quelmar --check MENU.CFG /S:/srv/bbs/node1, run as that
user, says what it cannot.

A standard-I/O door on a pseudo-terminal (as Synchronet runs them):

  QUELMAR_COM1=stdio quelmar /C:1 /S:/srv/bbs/node1 /J:MENU.CFG

A serial line (/dev/ttyS0, /dev/ttyUSB0, or a pty slave a board names), and
without the hardware one end of a socat pty pair (Debian package socat):

  QUELMAR_COM1=/dev/ttyS0 quelmar /S:/srv/bbs/node1 /J:MENU.CFG
  socat -d -d pty,raw,echo=0,link=/tmp/ttyV0 pty,raw,echo=0,link=/tmp/ttyV1 &
  QUELMAR_COM1=/tmp/ttyV0 quelmar /S:/srv/bbs/node1 /J:MENU.CFG

The door as a telnet service of its own, the caller named Guest: the sample
files quelmar.xinetd (Debian package xinetd) and quelmar.socket with
quelmar@.service (systemd) beside this file, or socat in the door's directory:

  QUELMAR_COM1=fd:0,telnet socat TCP-LISTEN:2323,reuseaddr,fork
      'EXEC:"quelmar /C:1 /N:Guest /Z:60 /J:MENU.CFG",nofork'
                                                     (one command line)

Trying it without a board, in examples/:

  QUELMAR_COM1=listen:2323 quelmar /C:1 /N:Tester /Z:60 /J:MENU.CFG

then telnet localhost 2323 from another terminal. A CP437 terminal shows the
frame best. On a UTF-8 terminal add ,utf8 (listen:2323,utf8), or run the
client under luit (Debian package luit): luit -encoding CP437 telnet
localhost 2323. luit changes only the characters: on xterm-family terminals
each screen then starts where the cursor was; ,utf8 also homes the cursor.


7. THE KEYS
-----------
The caller: a letter shows that file; at the MORE prompt S goes back to the
menu, N shows the rest without stopping, any other key one more page; a key
while the text scrolls stops it; Q at the menu returns to the board. A caller
who types nothing for 60 seconds hears a bell; after 120 seconds the door
returns to the board.

The sysop, at the local keyboard:
  F9    sends a burst of line noise, hangs up and returns to the board
  F10   tells the caller the sysop ended the door and returns


8. EXIT CODES
-------------
  0   the caller chose Q; the carrier dropped; inactivity time-out; F9 or
      F10; a start-up error (logged in QUELMAR.ERR)
  1   the menu file or the chosen text file cannot be opened (the caller
      sees "... not found!")
  2   no menu file was named (/J: missing or empty): the usage text on the
      local screen only
  N   runtime error N: a file or console operation failed, with one line
      "Runtime error N: ..." on the local screen:
        2 file not found        3 path not found     4 too many open files
        5 access denied       100 disk read error  101 disk write error
      103 file not open


9. ERROR LOG AND CALL LOG
-------------------------
Start-up errors (bad switches, a missing or unreadable drop file) are
appended to QUELMAR.ERR in the current directory, four CR LF lines each:

  Abnormal termination of program at14:5:9  3/7/2026.
  ERROR 4
  Unable to find Door.Sys.  Check implementation or notify Sysop.

The log is never truncated. ERROR 22 is the door's own: "PATH is older than
the DOOR32.SYS: left from an earlier call." (a drop file the board did not
write for this caller is never read).

With QUELMAR_LOG set, the door also writes a call log: one line when a call
ends, saying why, and one when a line cannot be opened.

  2026-12-22 06:54:38 quelmar[8200] COM1 (stdio) "Jane Caller" 0 min: caller
  quit                                                 (one line in the log)

The date and time, the program and its pid, the COM port and its wiring
("local" for a local caller, "line unknown" before start-up has read it),
the caller's name in quotes, the whole minutes since start-up, and why:

  caller quit               carrier lost              inactivity time-out
  transmit stall            sysop hang-up (F9)        sysop terminated (F10)
  no menu file named (/J:)  menu file missing: PATH   chosen file missing: PATH
  runtime error N (TEXT)    start-up error N: MESSAGE board signal (SIGHUP)
  menu file has a line over 1 MiB: PATH

A carrier dropped because of the board's signal is logged as the signal; any
other way out is "ended with exit code N". A line that cannot be opened gives
"COM1 (/dev/ttyS0): line not opened: REASON".
Nothing of a drop file but the caller's name is logged; a byte of a name or a
path that is not printable ASCII is written as \\xNN, and in the name a quote
and a backslash with a backslash before them, so a name cannot forge a line.

QUELMAR_LOG=syslog sends the text to the system log (ident quelmar, facility
user). A path is created when missing and appended to with one write per
line, so many nodes can share one file; a write the disk cuts short is cut
off again, so no half line is left. A log that cannot be opened is reported
once on standard error and the door runs without it.

With QUELMAR_TRACE set to a path, the door records the call there: the
line's bytes in both directions, its idle waits, the signals it noticed and
the end of the line, one event a line with the seconds since the start:

  0.000823 COM1 << 79  "y"
  0.000940 COM1 >> 1b 5b 32 4a  "\\e[2J"
  0.731002 wait 220 ms: timed out
  1.204400 signal SIGHUP
  1.230017 COM1 gone: end of file
  1.506367 end

<< is what the caller sent and >> what the door sent, at most 16 bytes a
line, in hex and as text (\\e for ESC, \\r, \\n, \\xNN for other bytes). A
wait gives the longest the door slept and what ended it: woken (input or
output), timed out or interrupted (a signal); gone says why the line ended
(end of file, a reset, the carrier dropped, the door dropped DTR). The file
is created, or emptied, when the door starts, so each node needs its own
path; it holds what the caller typed, so a new one is readable by the door's
user alone. A trace that cannot be opened is reported on standard error and
the door runs without it. A slow file never holds the door up: what it
cannot take in time is left out and counted ("lost N events"), and the exit
waits for it at most half a second.


10. THE SYSOP'S TOOLS
---------------------
From a shell (a board never passes these; other command lines run the door):

  quelmar --help          the usage: switches, machine settings, where the
                          manual is; exit 0
  quelmar --version       "quelmar VERSION"; exit 0
  quelmar --check MENU    reads the menu file as the door would, with the
                          machine settings of the environment
  quelmar --check MENU /S:/srv/bbs/node1
                          also opens the drop file the board's switches name
                          as start-up does (for reading and writing)

The checker prints one line per choice (letter, description as shown, path,
the host file it maps to, whether that is a readable regular file, and its
size; a FIFO or a device such as /dev/null shows as the empty file the door
shows, /dev/zero as a listing without end that a key stops), a warning for
each of: a working directory where QUELMAR.ERR cannot be written, LF-only
line ends in the menu or a text file,
titles over 50 characters, descriptions over 70 and paths over 80 (cut),
pairs past the 25th (not read), a menu that ends after a description; and a
summary. Exit 0 when no choice would end a call, 1 when one would (a missing
path or file, a directory, a file the door cannot open), the menu cannot be
read or the drop file would end every call, 2 when no menu file is named.


11. EXAMPLES
------------
  QUELMAR_COM1=/dev/ttyS0 quelmar /S:/srv/bbs/node1 /J:MENU.CFG
  quelmar /L /N:Local_Sysop /Z:60 /J:MENU.CFG
  QUELMAR_DRIVE_C=/srv/bbs quelmar --check 'C:\\DOORS\\MENU.CFG'
  QUELMAR_LOG=/var/log/quelmar.log QUELMAR_COM1=fd:0 quelmar /C:1
      /S:/srv/bbs/node1 /J:MENU.CFG                  (one command line)

The manual page: man quelmar.
"""
put("TREVALIN.DOC", DOC.split("\n")[1:-1])
