// The process's command line, as DOS programs see it: argument 0 is the
// program's own path, arguments 1 onward the words of the command line.
#pragma once

#include <string>
#include <vector>

void setCommandLine(int argc, char** argv);
void setCommandLine(const std::vector<std::string>& args);  // tests: args[0] is the program
int paramCount();                                           // number of arguments after argument 0
std::string paramStr(int index);                            // "" beyond the last
