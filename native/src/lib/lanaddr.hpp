// The machine's local-network address, as shown in the addresses that the
// HTTP servers hand to the operator when they listen on the local network.
#pragma once
#include <functional>
#include <string>

namespace trelvix {

// Lets the system choose the outgoing interface for a private address by
// connecting a UDP socket (which sends nothing) and reads its local address.
// "127.0.0.1" when any step fails.
std::string local_network_address();

// The probe that servers call; tests replace it so they never touch the network.
using AddressProbe = std::function<std::string()>;

}  // namespace trelvix
