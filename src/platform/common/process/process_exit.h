#pragma once
// The end of the process that an environment's EndProcess makes, the same on every platform.

namespace norvex {

// Flushes the standard streams, then ends the process with status without running destructors
// or atexit handlers: the exit sequence has run, and nothing after it may block the end.
[[noreturn]] void FlushAndExit(int status);

}  // namespace norvex
