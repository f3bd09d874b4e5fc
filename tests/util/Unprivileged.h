#pragma once

namespace testutil {

// Root opens every file whatever its mode, so a refusal by the file system cannot be seen as root.
// As root, this runs the current test again in a child process as the unprivileged user nobody
// (setpriv, from util-linux), records a failure unless that run passed, and returns true: the
// caller returns at once and the child's run is the test. As any other user it returns false and the
// test goes on in this process.
//
// The child builds its own fixture, so the test binary and what the test reads must be reachable by
// nobody; the temporary folders it makes are its own.
bool ranAsNobody();

} // namespace testutil
