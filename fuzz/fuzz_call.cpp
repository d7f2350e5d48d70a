// A whole remote call: the input is everything the caller types, fed to the
// door on COM1 of the test machine with the fake clock. The door starts
// from a Door.Sys drop file with the sample menu. The first byte chooses how
// the call ends once the caller has nothing more to say (the caller hangs
// up, goes silent until the time-out, or the sysop presses F10 or F9),
// whether the caller stops reading from the start, whether /K turns
// carrier watching off, and whether the caller types one byte each time the
// door waits (as a person does) or sends everything at once. Every call must end with exit code 0 and the serial
// port handed back, however the bytes fall.
//
// A run costs what the machine does per port access and console byte, so the
// call runs as the built program runs it: no register trace, a screen model
// that keeps only the cursor, the polled transmitter answered by the
// machine's fast path, and the test machine stepping lean (a key wait is a
// wait as soon as the door has looked at everything once and found nothing).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/menu.h"
#include "door/doorstate.h"
#include "fuzz/fuzzsupport.h"
#include "pc/console/console.h"
#include "pc/core/fastsend.h"
#include "pc/keyboard/keyboard.h"
#include "pc/serial/uart.h"
#include "platform/platform.h"
#include "runtime/cmdline.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"
#include "testkit/testpacing.h"

namespace {

enum Flags : uint8_t {
  EndMask = 0x03,
  EndHangUp = 0,
  EndSilence = 1,
  EndF10 = 2,
  EndF9 = 3,
  Stalled = 0x04,
  NoCarrierCheck = 0x08,
  Flood = 0x10,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* f : {"MENU.CFG", "WELCOME.TXT", "NEWS.TXT", "HELP.TXT"})
    fuzz::copySourceFile(std::string("examples/") + f, f);
  // By the name /D looks for, which it then finds without a directory scan.
  fuzz::writeFile("Door.Sys", "FUZZY CALLER\r\n1\r\n\r\n40\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return -1;
  uint8_t flags = data[0];
  std::string typed(reinterpret_cast<const char*>(data + 1), size - 1);

  resetDoorState();
  resetMenuState();
  pc::keyboardClear();
  std::vector<std::string> args{"QUELMAR", "/D", "/J:MENU.CFG"};
  if (flags & NoCarrierCheck) args.push_back("/K");
  setCommandLine(args);

  std::string sent;
  int code;
  {
    pc::TestMachine machine;
    pc::TestSerial serial;
    pc::setPortTrace(nullptr);
    pc::keepCursorOnlyScreenModel();
    pc::steppedPacing().setLean(true);
    pc::allowFastSendInTests(true);
    pc::TestLine& caller = serial.line(1);
    size_t next = 0;
    if (flags & Flood) {
      caller.push(typed);
      next = typed.size();
    }
    if (flags & Stalled) caller.stallTransmitter(true);
    bool ended = false;
    pc::setTestIdle([&] {
      // A door that found the transmitter full goes on trying to send until
      // its stall time-out ends the call (this caller never reads again): the
      // rest of the input arrives at once, for the receive interrupts, and the
      // clock takes the long steps.
      bool stuck = caller.transmitRefused();
      if (stuck && next < typed.size()) {
        caller.push(std::string_view(typed).substr(next));
        next = typed.size();
      }
      if (caller.receiveReady() && !stuck) {
        machine.clock.advanceToNextTick();
        return;
      }
      if (next < typed.size()) {
        machine.clock.advanceToNextTick();
        caller.push(std::string_view(typed).substr(next++, 1));
        return;
      }
      // Nothing more will come: waits for the time-outs take steps of 5
      // seconds (the bell and the time-out come at most that late), so that
      // a silent minute costs a dozen waits.
      machine.clock.advanceSeconds(5);
      if (ended) return;
      ended = true;
      switch (flags & EndMask) {
        case EndHangUp: caller.dropCarrier(); break;
        case EndSilence: break;
        case EndF10: pc::keyboardPush(BiosKey{0, pc::scan::F10}); break;
        case EndF9: pc::keyboardPush(BiosKey{0, pc::scan::F9}); break;
      }
    });
    code = pc::exitCodeOf([] { runDoor(); });
    // The receive handler is out of the vector again (it was empty before).
    FUZZ_CHECK(dosGetVector(lineState.irqVector) == nullptr);
    sent = caller.takeSent();
    pc::setTestIdle(nullptr);
  }
  // FUZZ_CALL_DUMP=1 shows what the caller received, to look at one input.
  if (std::getenv("FUZZ_CALL_DUMP")) std::fprintf(stderr, "exit %d, caller received:\n%s\n", code, sent.c_str());
  FUZZ_CHECK(code == 0);
  // The closing box is the last thing the caller gets.
  size_t closing = sent.find("Returning To The BBS...\r\n");
  if (closing != std::string::npos) FUZZ_CHECK(closing + 25 == sent.size());
  if (!(flags & Stalled)) FUZZ_CHECK(sent.find("Do you want color? [Y/N] ") != std::string::npos);
  resetMenuState();
  resetDoorState();
  setCommandLine(std::vector<std::string>{"QUELMAR"});
  return 0;
}
