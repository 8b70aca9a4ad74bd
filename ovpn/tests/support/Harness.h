// The real-peer harness of the protocol tests: each test makes a pair of network namespaces of
// its own joined by a veth pair (TestNetwork), starts Debian's `openvpn` server in one of them
// (OpenVPNServer, from ServerOptions and the shared TestPki), builds the matching profile for our
// client (ClientProfile), and watches our client through RecordingClient, pinging through its
// tunnel with the ICMP helpers. BaselineClient runs `openvpn` itself as the client, for the
// benchmark baseline and to prove the harness right. Nothing here touches the machine's own
// namespace: every address belongs to a test namespace and everything made is removed by the
// destructors, also when a test fails; leftovers of killed runs are swept at the next start.
// Threads: each object belongs to the test thread that made it, except RecordingClient, whose
// records are also written by the client's connect thread (it locks them).
#pragma once

#include "ovpn/tests/support/BaselineClient.h"
#include "ovpn/tests/support/ClientProfile.h"
#include "ovpn/tests/support/IcmpEcho.h"
#include "ovpn/tests/support/NamespaceAvailability.h"
#include "ovpn/tests/support/OpenVPNServer.h"
#include "ovpn/tests/support/RecordingClient.h"
#include "ovpn/tests/support/TestNetwork.h"
#include "ovpn/tests/support/TestPki.h"
