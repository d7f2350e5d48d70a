// The sysop's tools, run from a shell instead of a call: --help, --version
// and --check MENUFILE. They are decided on the bare command line, before the
// machine starts, so they never touch the terminal's modes or the error log.
#pragma once

#include <string>
#include <vector>

// True when the command line asks for a tool; the tool has then run and
// exitCode is the program's exit code. False for every other command line,
// which the door reads as a board's.
bool runSysopTool(int argc, char** argv, int& exitCode);

// Checks the menu file as the door would read it, and the drop files the
// board's switches name as start-up would open them, printing one line per
// finding and a summary on standard output. Returns 0 when no choice and no
// drop file would end a call, 1 otherwise.
int checkMenu(const char* menuPath, const std::vector<std::string>& switches);

// The usage text, for --help (standard output) or a wrong --check
// (standard error).
const char* usageText();

// Takes the QUELMAR_NAME=VALUE words at the start of the command line
// (after the program's name) into the environment and moves the program's
// name up past them; returns how many there were.
int takeCommandLineSettings(int argc, char** argv);
