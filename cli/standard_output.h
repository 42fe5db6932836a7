// Standard output as tarn-host's results leave it: in large writes where it
// is a file, a pipe or a device, and a whole line at a time where someone
// watches it (a terminal or a console).
#pragma once

namespace tarnhost {

// Once, before anything is printed.  On Windows the C library would write
// every character on its own wherever standard output is a character
// device (NUL among them), and line by line nowhere: it gets a buffer of
// its own there, and a console is flushed at each line's end.
void SetUpStandardOutput();

// After a line someone may be waiting for (a file's digest): out at once on
// a console; elsewhere it waits in the buffer (a terminal on Linux takes
// whole lines by itself).
void LineDone();

}  // namespace tarnhost
