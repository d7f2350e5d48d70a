// A door on the test machine, local or remote on COM1, with the caller's
// side of the line at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/doorstate.h"
#include "serial/uart.h"
#include "term/input.h"
#include "testkit/testline.h"
#include "testkit/testmachine.h"

class TermTest : public ::testing::Test {
 protected:
  void SetUp() override { resetDoorState(); }
  void TearDown() override { resetDoorState(); }

  void goRemote() {
    testkit::putDoorRemoteOnCom1();
    serialOpen();
    settle();
    caller.takeSent();
  }
  // Lets the machine move bytes, as any service call does.
  void settle() {
    for (int i = 0; i < 4; ++i) pc::pollPoint();
  }
  std::string sent() {
    settle();
    return caller.takeSent();
  }
  std::string local() {
    std::string s = machine.console();
    machine.clearConsole();
    return s;
  }
  double secondsSince(int64_t startMicros) {
    return static_cast<double>(machine.clock.localMicros() - startMicros) / 1e6;
  }

  pc::TestMachine machine;
  pc::TestSerial serial;
  pc::TestLine& caller = serial.line(1);
};
