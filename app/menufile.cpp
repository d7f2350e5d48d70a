// The menu file: BBS name, menu title, then description and path pairs.
#include <string>

#include "app/menu.h"
#include "door/doorstate.h"
#include "platform/calllog.h"
#include "platform/report.h"
#include "runtime/dosfile.h"
#include "runtime/halt.h"
#include "runtime/localscreen.h"
#include "serial/uart.h"
#include "term/output.h"

namespace {

[[noreturn]] void menuFileNotFound(CallEnd reason) {
  // Why, for the sysop.
  if (reason == CallEnd::MenuLineTooLong)
    reportErrorReason(std::string(doorState.configPath.view()) + ": a line runs on for over 1 MiB");
  else reportOpenProblem(doorState.configPath, OpenFor::Reading);
  doorWrite(doorState.configPath, false);
  doorWrite(" not found! ... Halting! Please Notify The Sysop!", true);
  // "Format:" stands on the same line as the bells.
  localWrite("\a\a\a", false);
  static const char* const help[] = {
      "Format:",
      "",
      "BBS Name [Line Length 50 Characters Maximum]",
      "Menu Description [Line Length 50 Characters Maximum]",
      "Choice [A] Description",
      "Path And Filename To Choice [A]",
      "Choice [B] Description",
      "Path And Filename To Choice [B]",
      "Etc..............",
  };
  for (const char* line : help) localWrite(line, true);
  serialClose();
  callLogEnd(reason, 0, doorState.configPath);
  haltProgram(1);
}

template <std::size_t N>
void centerTitle(ShortString<N>& title) {
  if (title.size() < static_cast<std::size_t>(TitleWidth)) {
    ShortString<N> centered;
    for (std::size_t i = 0; i < (TitleWidth - title.size()) / 2; ++i) centered.append(' ');
    centered.append(title);
    title = centered;
  }
  while (title.size() < static_cast<std::size_t>(TitleWidth)) title.append(' ');
}

}  // namespace

void loadMenu() {
  // A menu file with a line too long to be one (/dev/zero) ends the call as
  // a missing one does; the call log tells them apart.
  if (!readMenu())
    menuFileNotFound(menuState.textFile.lineTooLong() ? CallEnd::MenuLineTooLong
                                                      : CallEnd::MenuFileMissing);
}

bool readMenu() {
  MenuState& m = menuState;
  if (!m.textFile.open(doorState.configPath)) return false;
  m.textFile.readLine(m.bbsName);
  m.textFile.readLine(m.menuTitle);
  // The end test follows a whole pair, so there is always one entry. Only
  // 25 entries have a letter: reading stops after the 25th pair and any
  // further lines are left unread.
  int n = 1;
  do {
    if (!carrierPresent()) serialClose();
    m.textFile.readLine(m.lineBuffer);
    m.entries[n].description = m.lineBuffer;
    m.textFile.readLine(m.lineBuffer);
    m.entries[n].path = m.lineBuffer;
    m.entries[n].letter = entryLetter(n);
    ++n;
  } while (!m.textFile.eof() && n <= MaxMenuEntries);
  m.entryCount = static_cast<int16_t>(n - 1);
  m.textFile.close();
  return !m.textFile.lineTooLong();
}

void centerTitles() {
  centerTitle(menuState.menuTitle);
  centerTitle(menuState.bbsName);
}
