// The fuzz entry points: every prefix of every fixture, and pseudo-random
// bytes, end in an outcome (accepted, or a fatal error's exit 0), never a
// crash or a read outside a buffer (run under the sanitizers).
#include <random>

#include "doortest.h"
#include "testkit/fuzzentry.h"

namespace {

// Feeds damaged input to the drop-file and command-line readers and checks only how each call
// ends: -1 for accepted, 0 for a fatal error, -2 for an unknown format letter. The table pairs
// format letters with fixtures for the prefix test, and fuzz() hands over the bytes with their
// length, so zero bytes count as data.
struct Format {
  char letter;
  const char* fixture;
};

const Format formats[] = {
    {'2', "JUMPER.DAT"},   {'4', "CHAIN.TXT"},    {'5', "CURRUSER.BBS"}, {'6', "SFDOORS.DAT"},
    {'D', "DOORD.SYS"},    {'F', "USERINFO.TXT"}, {'H', "INFO.TXT"},     {'M', "NUMBER.TXT"},
    {'R', "DORINFO1.DEF"}, {'S', "DOOR.SYS"},     {'W', "CALLINFO.BBS"},
};

int fuzz(char letter, const std::string& bytes) {
  return fuzzDropFile(letter, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(FuzzEntry, EveryPrefixOfEveryTextFixture) {
  for (const Format& f : formats) {
    std::string whole = doortest::fixture(f.fixture);
    // An empty fixture would leave no prefixes to try, and the loop below would check nothing.
    ASSERT_FALSE(whole.empty()) << f.fixture;
    EXPECT_EQ(fuzz(f.letter, whole), -1) << f.fixture;
    for (std::size_t n = 0; n < whole.size(); ++n) {
      int code = fuzz(f.letter, whole.substr(0, n));
      EXPECT_TRUE(code == 0 || code == -1) << f.fixture << " cut at " << n;
    }
  }
}

TEST(FuzzEntry, RandomBytesForEveryFormat) {
  // The fixed seed makes every run try the same bytes, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (char letter : std::string("124567DFHMOPRSWdo")) {
    for (int round = 0; round < 40; ++round) {
      std::size_t size = rng() % (round < 30 ? 300 : 5000);
      std::string bytes(size, '\0');
      for (char& c : bytes) {
        // Five of the eight values give a line-end character, a zero, 0xFF or a blank; the other
        // three give a random byte.
        unsigned r = rng() % 8;
        c = r == 0 ? '\r' : r == 1 ? '\n' : r == 2 ? '\0' : r == 3 ? '\xff' : r == 4 ? ' ' : static_cast<char>(rng());
      }
      int code = fuzz(letter, bytes);
      EXPECT_TRUE(code == 0 || code == -1) << letter << " round " << round;
    }
  }
  EXPECT_EQ(fuzz('X', "x"), -2);
}

TEST(FuzzEntry, CommandLines) {
  std::mt19937 rng(777);
  const char* words[] = {"/C:2",     "/I:4:03F8", "/L", "/Z:30", "/N:A_B", "/X:5",  "/A",  "/9",
                         "/J:M.CFG", "/Y:",       "/Q", "/B",    "/K",     "/S",    "/O",  "/R3",
                         "/Z",       "/x",        "",   "/",     "-",      "/\xff", "/I:", "/C"};
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      // A zero byte separates the arguments, so a random one below can split an argument in two.
      // Up to nine are built, more than the seven that start-up allows.
      if (i) bytes.push_back('\0');
      if (rng() % 4 == 0) {
        for (int k = static_cast<int>(rng() % 12); k > 0; --k) bytes.push_back(static_cast<char>(rng()));
      } else {
        bytes += words[rng() % (sizeof words / sizeof *words)];
      }
    }
    int code = fuzzStartDoorArgs(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(code == 0 || code == -1) << round;
  }
}

}  // namespace
