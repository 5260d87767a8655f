#!/usr/bin/python3
'''A private D-Bus bus with a mocked udisks2 on it, for the eject tests.

    udisks2-mock.py PARAMETERS_JSON

PARAMETERS_JSON: {"players": [...]} as udisks2_template.py describes them, or {"service": false}
for the bus alone. Prints the
bus address once the mock answers (or "skip: REASON" where it cannot run), then waits for
standard input to close, prints the udisks2 methods that were called as "OBJECT METHOD" lines,
and stops the bus and the mock.
'''

import json
import os
import signal
import subprocess
import sys

try:
    import dbus
    import dbusmock
except ImportError as error:
    print(f'skip: python3-dbusmock is missing ({error})', flush=True)
    sys.exit(0)

# Stopped from outside, the bus and the mock still go.
for stop in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal.signal(stop, lambda *_: sys.exit(1))

parameters = json.loads(sys.argv[1])
try:
    bus_pid, address = dbusmock.DBusTestCase.start_dbus()
except (OSError, subprocess.CalledProcessError) as error:
    print(f'skip: no dbus-daemon ({error})', flush=True)
    sys.exit(0)

os.environ['DBUS_SESSION_BUS_ADDRESS'] = address
server = None
try:
    if parameters.get('service', True):
        template = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'udisks2_template.py')
        players = json.dumps(parameters.get('players', []))
        server, _ = dbusmock.DBusTestCase.spawn_server_template(
            template, {'players': players}, stdout=subprocess.DEVNULL, system_bus=False)
    print(address, flush=True)
    sys.stdin.read()
    if server:
        bus = dbus.bus.BusConnection(address)
        manager = bus.get_object('org.freedesktop.UDisks2', '/org/freedesktop/UDisks2')
        objects = manager.GetManagedObjects(dbus_interface='org.freedesktop.DBus.ObjectManager')
        for path in sorted(objects):
            calls = bus.get_object('org.freedesktop.UDisks2', path).GetCalls(
                dbus_interface=dbusmock.MOCK_IFACE)
            for _, method, _ in calls:
                print(path.rsplit('/', 1)[-1], method, flush=True)
finally:
    if server:
        server.terminate()
        server.wait()
    dbusmock.DBusTestCase.stop_dbus(bus_pid)
