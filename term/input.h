// Keys from the local keyboard and the caller, the inactivity time-out, the
// colour question, the minutes left and the sysop keys.
#pragma once

#include <cstdint>

void askColor();
uint8_t doorReadKey();
bool doorKeyPressed();
void flushInput();
int16_t minutesLeft();
uint8_t readLocalKey();
bool localKeyWaiting();
[[noreturn]] void timeoutExit(bool bell);
// The long-line procedure of a listing (TextFile::setLongLineProc): a line
// without end in sight is waited through as a prompt is. Each call waits up
// to the next clock tick and returns true once a key waits, which ends the
// line; carrier loss, the bell after 60 seconds of the line and the
// time-out after 120 act as in doorReadKey.
bool waitInLongLine(bool lineBegins);
// Installs timeoutExit(false) as the driver's exit for a call it can no
// longer send on (carrier lost, the transmitter stalled).
void installLineLostExit();
void sysopKey(uint8_t& key);
