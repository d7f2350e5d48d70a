// A door on the bench machine, local or remote on COM1, with the caller's
// side of the line at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/doorstate.h"
#include "pc/bench.h"
#include "pc/benchline.h"
#include "serial/uart.h"

class TermTest : public ::testing::Test {
 protected:
  void SetUp() override { resetDoorState(); }
  void TearDown() override { resetDoorState(); }

  void goRemote() {
    doorState.localMode = false;
    doorState.remoteMode = true;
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
    std::string s = bench.console();
    bench.clearConsole();
    return s;
  }
  double secondsSince(int64_t startMicros) {
    return static_cast<double>(bench.clock.localMicros() - startMicros) / 1e6;
  }

  pc::Bench bench;
  pc::BenchSerial serial;
  pc::BenchLine& caller = serial.line(1);
};
