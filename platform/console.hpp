#pragma once
// The standard streams of a command-line program.

namespace kartello::platform {

// Makes standard output and standard error carry exactly the bytes written (on Windows no "\n" turns into
// "\r\n", and a console shows UTF-8 text). Call once at start-up, before anything is written.
void prepare_standard_streams();

// True when standard error is a terminal (a person watching), false when it goes to a file or a pipe.
bool standard_error_is_terminal();

}  // namespace kartello::platform
