// The PC and DOS services the door relies on. This header is the only way
// the door's own code in serial/, term/, door/ and app/ reaches the machine
// (tools/check-includes keeps system headers out of them); runtime/ also
// calls the host's file system itself (open, read, stat) for its DOS files.
// The stand-in PC in pc/ provides every function declared here.
#pragma once

#include <cstddef>
#include <cstdint>

// --- BIOS keyboard (INT 16h) and its data area ---
struct BiosKey {
  uint8_t character;  // 0 marks an extended key
  uint8_t scanCode;
};
bool biosKeyAvailable();      // function 1: a key waits in the type-ahead buffer
BiosKey biosReadKey();        // function 0: waits for a key and removes it
uint16_t biosKeyboardHead();  // word at 0040:001A
uint16_t biosKeyboardTail();  // word at 0040:001C

// --- BIOS timer tick count (dword at 0040:006C) ---
uint32_t biosTicks();

// --- Release of the time slice (INT 2Fh AX=1680h under a multitasker): the
// door has looked at its input, its clock and its line and found nothing to
// do until one of them changes ---
void releaseTimeSlice();

// --- BIOS video (INT 10h), display page 0; rows and columns from 0 ---
void biosGetCursor(uint8_t& row, uint8_t& column);  // function 3
void biosSetCursor(uint8_t row, uint8_t column);    // function 2

// --- DOS clock (INT 21h functions 2Ch and 2Ah) ---
struct DosTime {
  uint8_t hour, minute, second, hundredths;
};
struct DosDate {
  uint16_t year;
  uint8_t month, day, dayOfWeek;  // dayOfWeek 0 = Sunday
};
DosTime dosGetTime();
DosDate dosGetDate();

// --- DOS interrupt vectors (INT 21h functions 35h and 25h) ---
// A far address is modelled as a plain function; nullptr is an empty vector.
using InterruptHandler = void (*)();
InterruptHandler dosGetVector(uint8_t vector);
void dosSetVector(uint8_t vector, InterruptHandler handler);

// --- Port I/O ---
uint8_t portIn(uint16_t port);
void portOut(uint16_t port, uint8_t value);

// --- CPU interrupt flag (cli / sti) ---
void disableInterrupts();
void enableInterrupts();

// --- Standard output: the local screen behind an ANSI console driver ---
void stdoutWrite(const void* data, size_t length);
// Text of which every byte is a character (a caller's name): the screen
// shows each byte's glyph, and no control in it acts.
void stdoutWriteText(const void* data, size_t length);
void stdoutFlush();

// --- Program exit: the process ends and the BBS receives the code ---
[[noreturn]] void programExit(int code);

// --- The COM port start-up settled on, told to the machine, which warns on
// standard error where what is wired to its ports disagrees ---
// How start-up came to the port: no switch named one (local), /L, a drop
// file that marks the call local, /C:, /I:, or the drop file's port.
enum class PortSource { NoneNamed, LocalSwitch, DropFileLocal, CommandLine, IrqSwitch, DropFile };
// comPort: 0 for a local call, 1..4, or -1 for an address of no COM port;
// irq: the interrupt the door listens on.
void portSettled(int comPort, PortSource source, int irq);

// --- The DOOR32.SYS a door32: wiring reads, told to start-up ---
// The file, as the setting names it (a DOS or host path), of the first port
// wired that way and that port (1..4); nullptr when no port is.
const char* wiredDoor32File(int& comPort);
// True when the file at the DOS path was last written more than
// Door32FreshnessSeconds before that DOOR32.SYS: a drop file left from an
// earlier call, not one the board wrote for this caller.
constexpr int Door32FreshnessSeconds = 10;
bool writtenBeforeWiredDoor32(const char* dosPath, std::size_t length);
