#pragma once

#include <optional>

// Who the process runs as, and whether the kernel started it in
// secure-execution mode (set-user-id, set-group-id or file capabilities).
namespace ProcessIdentity {

unsigned realUserId();
unsigned realGroupId();
unsigned effectiveUserId();
bool effectiveUserDiffers();
bool isSecureExecution();

// The user id of the process at the other end of a connected local socket,
// as the kernel recorded it when that end connected or started listening;
// nothing when the descriptor is not such a socket.
std::optional<unsigned> socketPeerUserId(int fd);

} // namespace ProcessIdentity
