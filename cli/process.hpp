#pragma once

namespace folvex {

// What the process needs before a run can trust its surroundings; main calls it first.
//
// Standard descriptors that were closed are opened on /dev/null, so that no file the run opens
// takes their place and receives the banner or the progress display, or passes for standard
// output. Descriptor 1 is opened for reading only: an output sent to a standard output that was
// closed then fails to be written and ends with status 255, not with a success.
//
// A stop for want of memory that comes so early that not even its exception can be made ends with
// one message line and status 1 instead of an abort.
void prepareProcess();

}  // namespace folvex
