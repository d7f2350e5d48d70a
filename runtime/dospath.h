// DOS file names on the host. Every path the door opens is a DOS path
// (C:\BBS\DOOR.SYS, MENU.CFG, \BBS\NODE1\); hostPath turns it into a host
// path: "\" and "/" both separate, a drive letter maps to the directory in
// QUELMAR_DRIVE_<letter> (default "/"), and each component that does not
// exist exactly is matched case-insensitively against its directory, so
// Door.Sys finds DOOR.SYS or door.sys. In a path from a drive or from the
// root, ".." at the root stays there, as on DOS: with QUELMAR_DRIVE_C=/bbs,
// C:\..\etc\x is /bbs/etc/x.
#pragma once

#include <string>
#include <string_view>

std::string hostPath(std::string_view dosPath);

// True when QUELMAR_TEXT=unix: a lone LF also ends a line of a text file.
bool unixTextMode();
