#pragma once
// Ports for the tests in which a program or a window listens. A port the test picks is only a
// candidate: between the pick and the program's listen, another test starting at the same
// moment can be handed the same number, and so can any outgoing connection, whose local port
// comes from the same range. The program then cannot listen, or (worse) the test's machines
// reach another test's program. So a test takes a port only once it has seen that the socket
// listening on it is its own program's, and starts again on another candidate when it is not.
#include <QtGlobal>

#include <functional>

#include <sys/types.h>

namespace testsupport {

// A loopback TCP port that nothing held a moment ago (the kernel's pick): a candidate only.
quint16 CandidatePort();

// The inode of the socket listening on TCP port `port` (IPv4 or IPv6, any address); 0 when
// nothing listens there.
quint64 ListeningSocket(quint16 port);

// Whether process `pid` holds the socket whose inode is `inode`.
bool HoldsSocket(pid_t pid, quint64 inode);

// The inode of the socket listening on `port` when process `pid` holds it, else 0: the
// listener the test reached is its own program's.
quint64 OwnListener(pid_t pid, quint16 port);

// Starts what listens on a candidate port, and on another as long as `start(port)` says that
// it is not the one listening there (it ends what it started itself then). Gives the port it
// listens on, or 0 after `attempts` candidates. `candidates` gives the ports to try (by default
// CandidatePort); a test of the retry hands it a busy one first.
quint16 ListenOnOwnPort(const std::function<bool(quint16 port)>& start,
                        const std::function<quint16()>& candidates = {}, int attempts = 20);

// Candidates that begin with `first` and go on with CandidatePort.
std::function<quint16()> CandidatesFrom(quint16 first);

} // namespace testsupport
