#pragma once
// A process that a test stops, in a process group of its own.
//
// When a process group loses its last member whose parent is in another
// group of the same session, the kernel sends SIGHUP and SIGCONT to it if a
// process of it is stopped. The group that the tests run in loses that member
// when the shell or runner that started them ends while they still run: a
// process that a test stopped there would be continued behind the test's
// back. A group led by the test's own child, whose parent (the test) is in
// another group of the same session, is not orphaned while the test lives.

#include <sys/types.h>
#include <unistd.h>

namespace kevra_test {

// Makes a child the leader of a new process group: called with fork's result
// by the child (0, before exec) and by the test (the child's id), so that it
// holds before either goes on.
inline void own_process_group(pid_t forked) { ::setpgid(forked, forked); }

}  // namespace kevra_test
