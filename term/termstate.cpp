#include "term/termstate.h"

#include "platform/platform.h"

TermState termState;

void readClockIntoStart() {
  DosTime now = dosGetTime();
  termState.startHour = now.hour;
  termState.startMinute = now.minute;
  termState.startSecond = now.second;
  termState.startHundredths = now.hundredths;
}
