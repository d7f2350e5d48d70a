// The BIOS type-ahead buffer and the keyboard on a descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/keyboard/keyboard.h"
#include "testkit/testmachine.h"

namespace {

// Equal head and tail mean an empty buffer, so one of the 16 slots must stay free and only 15 keys
// fit.
TEST(TypeAhead, HoldsFifteenKeysAndDropsTheRest) {
  pc::TestMachine machine;
  EXPECT_EQ(biosKeyboardHead(), biosKeyboardTail());
  EXPECT_EQ(biosKeyboardHead(), pc::KeyBufferStart);
  // Types a to t; p to t find the buffer full and are lost, while the earlier keys stay.
  for (int i = 0; i < 20; ++i) machine.type(std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(pc::keyboardCount(), 15);
  EXPECT_NE(biosKeyboardHead(), biosKeyboardTail());
  std::string got;
  while (biosKeyAvailable()) got += static_cast<char>(biosReadKey().character);
  EXPECT_EQ(got, "abcdefghijklmno");
  EXPECT_EQ(biosKeyboardHead(), biosKeyboardTail());
  // The pointers wrap around the 16 slots.
  for (int round = 0; round < 3; ++round) {
    // The fifteen letters used the first fifteen slots, so the first F10 takes the last one and
    // the next two start again from the front.
    machine.pressExtended(pc::scan::F10);
    BiosKey k = biosReadKey();
    EXPECT_EQ(k.character, 0);
    EXPECT_EQ(k.scanCode, pc::scan::F10);
  }
  EXPECT_GE(biosKeyboardHead(), pc::KeyBufferStart);
  // KeyBufferEnd is one past the last slot, so a pointer must wrap before reaching it.
  EXPECT_LT(biosKeyboardHead(), pc::KeyBufferEnd);
}

TEST(TypeAhead, ReadKeyWaitsForAKeyThatArrivesLater) {
  pc::TestMachine machine;
  int64_t t0 = machine.clock.localMicros();
  machine.pressAfter(5, BiosKey{0, pc::scan::F9});
  BiosKey k = biosReadKey();
  EXPECT_EQ(k.scanCode, pc::scan::F9);
  // The clock counts microseconds, so the five seconds of pressAfter are 5000000.
  EXPECT_GE(machine.clock.localMicros() - t0, 5000000);
}

TEST(KeyboardOnADescriptor, FeedsTheBufferAndEndsAtEndOfFile) {
  pc::TestMachine machine;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pc::Keyboard kb(p[0], false);
  pc::addIdleSource(&kb);
  ASSERT_EQ(write(p[1], "q\x1b[21~", 6), 6);
  // No explicit poll is needed before this: asking for a key also takes in what waits on the
  // descriptor.
  EXPECT_TRUE(biosKeyAvailable());
  EXPECT_EQ(biosReadKey().character, 'q');
  EXPECT_EQ(biosReadKey().scanCode, pc::scan::F10);
  // A lone Escape comes out once the test clock passes its time-out.
  ASSERT_EQ(write(p[1], "\x1b", 1), 1);
  BiosKey k = biosReadKey();
  EXPECT_EQ(k.character, 27);
  // A flood is cut to what the buffer holds.
  std::string flood(500, 'z');
  ASSERT_EQ(write(p[1], flood.data(), flood.size()), (ssize_t)flood.size());
  pc::pollPoint();
  EXPECT_EQ(pc::keyboardCount(), 15);
  // This was the only write end, so the emptied pipe now reads as end of file.
  close(p[1]);
  pc::pollPoint();
  EXPECT_TRUE(kb.atEnd());
  std::vector<pollfd> fds;
  kb.addPollFds(fds);
  // A descriptor at end of file stays ready, so polling it further would make every wait return at
  // once.
  EXPECT_TRUE(fds.empty());
  // The keyboard is a local object and must be unregistered before it goes out of scope.
  pc::removeIdleSource(&kb);
  close(p[0]);
}

}  // namespace
