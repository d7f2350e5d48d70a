// The local screen: text for the sysop alone.
#pragma once

#include <string_view>

// Writes text straight to the local screen (standard output), never to the
// caller, then CR LF when lineEnd; flushed at once.
void localWrite(std::string_view text, bool lineEnd = false);
// Writes text of which every byte is a character (a caller's name): its
// controls show as glyphs and move nothing; flushed at once.
void localWriteText(std::string_view text);
