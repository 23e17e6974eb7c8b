// Socket options of the beacon socket. Portable declarations; sockopt_linux.cpp holds
// the Linux forms, sockopt_windows.cpp the Winsock ones.
#pragma once

#include "detail/radar_socket.hpp"

namespace tesspipe::detail {

// On a raw socket before it is bound: address reuse on (a failure fails the open),
// then broadcasting on (a failure is ignored).
Status udpSocketControl(socketHandle s);

Status setMulticastTTL(socketHandle s, int ttl);
Status setMulticastLoop(socketHandle s, bool on);
// Joins the group on one interface; index 0 lets the system pick its default.
Status joinGroup(socketHandle s, const IPv4Addr& group, int ifindex);
// Makes the interface the outgoing one for multicast sends of the socket.
Status setMulticastInterface(socketHandle s, int ifindex);

}  // namespace tesspipe::detail
