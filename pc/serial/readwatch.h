// The machine's watch over long file reads. The door calls no machine
// service while it reads one line of a file, and a line may be long (a
// listing looks for keys only every few MiB of a line without end), so the
// text reader calls in here before each
// refill of its buffer: a board's signal is acted on as at any service call,
// and while the read goes on with no service called the lines are looked at
// a few times a second. A caller who hangs up meanwhile ends the program
// (exit code 0, terminal restored) once the read has gone on for a second
// more, as a board's signal ends a door that cannot notice by itself.
#pragma once

namespace pc {

// Installs the watch in the text reader (the built program's boot does).
void watchLongReads();

}  // namespace pc
