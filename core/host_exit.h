// The host's one way to end its process, and SIGINT/SIGTERM taken as requests to end it.
#pragma once

namespace plenatrix {

class WorkRegistry;

// Ends every child of the host's work (not detached ones) with its process group and refuses later starts,
// removes the work folders and partially written files of every job still running, flushes the standard
// streams and ends the process with `code` at once, without waiting for running commands.
[[noreturn]] void end_host(WorkRegistry& work, int code);

// The same, then ends the process by `signal` with the signal's default action.
[[noreturn]] void end_host_by_signal(WorkRegistry& work, int signal);

// From now on SIGINT and SIGTERM no longer end the process by themselves, whichever of its threads
// (its own or a library's) the system delivers them to: they are kept for wait_for_stop_signal.
void catch_stop_signals();

// Blocks the calling thread until SIGINT or SIGTERM has arrived; returns which.
int wait_for_stop_signal();

}  // namespace plenatrix
