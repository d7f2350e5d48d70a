/*
 * Keeps one process-wide copy of the command line; either setter replaces it whole, and until one
 * runs the readers give 0 and "".
 */
#include "runtime/cmdline.h"

namespace {
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

void setCommandLine(int argc, char** argv) { args().assign(argv, argv + argc); }

void setCommandLine(const std::vector<std::string>& a) { args() = a; }

// An empty list would otherwise count as -1.
int paramCount() { return args().empty() ? 0 : static_cast<int>(args().size()) - 1; }

std::string paramStr(int index) {
  if (index < 0 || index >= static_cast<int>(args().size())) return std::string();
  return args()[static_cast<size_t>(index)];
}
