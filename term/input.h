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
// Installs timeoutExit(false) as the driver's exit for a call it can no
// longer send on (carrier lost, the transmitter stalled).
void installLineLostExit();
void sysopKey(uint8_t& key);
