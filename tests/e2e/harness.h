// The end-to-end tests' names for the process harness (tests/harness/).
#pragma once

#include "harness/door.h"

namespace e2e {

using harness::cp437ToUnicode;
using harness::cp437ToUtf8;
using harness::Door;
using harness::DoorOptions;
using harness::doorProgram;
using harness::esc;
using harness::Screen;
using harness::TempDir;

}  // namespace e2e
