// Reports for the sysop beside the screen, a service of the machine: what a
// board that logs the door's standard error, or a sysop reading the call
// log (QUELMAR_LOG), needs to know.
#pragma once

#include <string_view>

// A warning: one line on standard error, written without waiting for it
// (dropped when standard error would block, cut to one atomic write), and
// whole as a "warning: " line in the call log.
void reportWarning(std::string_view text);

// The reason behind an error the screen shows in its own words (the file
// and what the system said): the same, but on standard error only when
// that is not where the screen goes, so the screen stays as it is.
void reportErrorReason(std::string_view text);

// An error the screen has shown (a start-up error, a runtime error), on
// standard error as well when standard error is not where the screen goes:
// a board that logs the door's standard error gets it there. Never waits.
void reportShownError(std::string_view text);
