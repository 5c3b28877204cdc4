#pragma once

#include <string>
#include <vector>

// The operating system's side of the process around a run.
namespace folvex::os {

// Standard descriptors (on Windows, standard handles) that were closed are opened on the null
// device, so that no file the run opens takes their place. Descriptor 1 is opened for reading
// only: an output sent to a standard output that was closed then fails to be written.
void reopenClosedStandardDescriptors();

// The command line's arguments, program name first, as the file functions take names: argv as
// it is on POSIX systems; on Windows the wide command line in UTF-8, since argv there holds only
// what the ANSI code page can say.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Ends the process at once with status, without unwinding or flushing: for a stop where neither
// can be relied on. The message goes straight to descriptor 2 first.
[[noreturn]] void stopNow(const char* message, std::size_t length, int status);

}  // namespace folvex::os
