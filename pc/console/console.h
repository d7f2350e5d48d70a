// The local console: standard output behind an ANSI driver, as the sysop
// sees it, with an 80x25 model of the screen it drew.
//
// The door writes code page 437 bytes and ANSI sequences. A terminal gets
// what a DOS ANSI screen knows and nothing else (ConsoleTranslator), with
// the DOS habit of homing the cursor after "ESC[2J"; in a UTF-8 locale the
// bytes are shown as their CP437 glyphs in UTF-8. A file or pipe gets them
// unchanged, so a capture is byte-exact. The built
// program gathers the output in a bounded queue and never writes it
// blocking (console.cpp says when it goes out and what a stalled console
// loses).
#pragma once

#include <string>

#include "pc/console/console_translate.h"
#include "pc/console/screenmodel.h"

namespace pc {

// Sends the local console to outFd and takes the keyboard from keyboardFd
// (-1: no keyboard). For a line that takes standard input and output; call
// before bootConsoleAndKeyboard.
void redirectConsole(int outFd, int keyboardFd);
int keyboardFdRequested();

// Decides how output is shown: terminal or not, UTF-8 or not, and how it
// is written (booting).
void setupConsoleOutput();
// Writes what the console takes now of the output gathered so far (before
// the machine reports on standard error, so the screen stays in order).
void flushConsole();
// Before the program ends: writes out what is queued while the console takes
// it (a stalled console, or one after a signal, is given a moment only).
// The boot runs it on exit before the terminal settings are restored.
void drainConsole();
// True when the process locale's character set is UTF-8.
bool localeIsUtf8();
// The console's character set: the locale's (on a terminal), or forced by
// QUELMAR_CONSOLE's ",utf8" or ",cp437" (booting, before
// setupConsoleOutput). Forced UTF-8 translates for a file or pipe too.
enum class ConsoleCharset { Locale, Utf8, Cp437 };
void setConsoleCharset(ConsoleCharset set);
// Whether a terminal at the console speaks UTF-8 (its keyboard too).
bool consoleSpeaksUtf8();

// While capture is on (test machine), standard output goes to a buffer
// instead of the descriptor. The screen model sees it either way.
void setConsoleCapture(bool on);
std::string& consoleCaptured();

// ---- The screen model ------------------------------------------------------

// Clears the model and homes its cursor.
void resetScreen();
// From now on the model keeps only the cursor and the terminal's state, not
// the characters (the built program needs no more; screenRow is blank).
void keepCursorOnlyScreenModel();
// Row r (0..24) as 80 CP437 bytes.
std::string screenRow(int row);
// The whole screen as 25 lines, trailing blanks cut, joined by '\n'.
std::string screenText();
// The model's cursor, counted from 0.
void screenCursor(int& row, int& column);

}  // namespace pc
