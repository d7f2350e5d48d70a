// The local console: standard output behind an ANSI driver.
#pragma once

#include <string>

namespace pc {

// While capture is on (bench machine), standard output goes to a buffer
// instead of descriptor 1.
void setConsoleCapture(bool on);
std::string& consoleCaptured();

}  // namespace pc
