#!/bin/sh
# Run by the development service each time it hands out a tunnel profile:
# admits the device's key into the server end of the tunnel, limited to the
# address the service assigned, as a real exit node would.
set -eu
exec wg set "$QUORVEL_LAB_SERVER_IF" peer "$QUORVEL_DEVICE_PUBLIC_KEY" allowed-ips "$QUORVEL_ASSIGNED_IP"
