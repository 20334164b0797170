#pragma once
// The process's own standard streams, set up once at the start of main before anything is written.

namespace tolven::platform {

// POSIX: a write to a pipe or socket whose reader has gone fails with an error instead of ending the
// process (SIGPIPE ignored). Windows: standard output and standard error in binary mode, so that the
// JSON line and the log lines leave byte for byte, with no carriage return added.
void prepare_standard_streams();

}  // namespace tolven::platform
