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
uint32_t readTicks();
bool secondsElapsed(uint32_t start, uint16_t limit);
[[noreturn]] void timeoutExit(bool bell);
void sysopKey(uint8_t& key);
