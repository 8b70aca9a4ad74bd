#include "tunnel/PeerCredentials.h"

#include <sys/socket.h>

#include <cerrno>

namespace quorvi::tunnel {

Result<uid_t> peerUser(int descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return posixFailure(errno);
    return credentials.uid;
}

}  // namespace quorvi::tunnel
