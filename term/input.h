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
// Has the driver end a call it can no longer send on (carrier lost, the
// transmitter stalled) through timeoutExit(false).
void installLineLostExit();
void sysopKey(uint8_t& key);
