'''udisks2 with players, for the eject tests (python-dbusmock template)

parameters["players"] is a JSON list; each player is a drive "drive_NAME", its whole-disk block
and the partition NAME whose file system is mounted at "mountPoint". A second, internal disk is
mounted at /home. The keys of a player:
  name         the partition, e.g. "sdb1" (the block device /dev/sdb1)
  mountPoint   where its file system is mounted
  unmount      "ok" (default), "busy", "notmounted" or "error": how Filesystem.Unmount answers
  canPowerOff  the drive's CanPowerOff, default true
  powerOff     "ok" (default) or "error": how Drive.PowerOff answers
Only what the eject code reads is here: Block.Device and Block.Drive, Filesystem.MountPoints,
Drive.CanPowerOff, and the two methods it calls.
'''

import json

import dbus

import dbusmock

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
IS_OBJECT_MANAGER = True
SYSTEM_BUS = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'


def path_bytes(path):
    '''udisks2 gives paths as NUL-terminated byte arrays.'''
    return dbus.ByteArray(path.encode() + b'\0')


def raising(name, text):
    return f'raise dbus.exceptions.DBusException({text!r}, name={name!r})'


def add_drive(mock, name, can_power_off, power_off_code):
    path = f'{MAIN_OBJ}/drives/{name}'
    mock.AddObject(path, DRIVE, {'CanPowerOff': dbus.Boolean(can_power_off)},
                   [('PowerOff', 'a{sv}', '', power_off_code)])
    return path


def add_block(mock, name, drive, mount_points, unmount_code=None):
    path = f'{MAIN_OBJ}/block_devices/{name}'
    mock.AddObject(path, BLOCK, {'Device': path_bytes('/dev/' + name),
                                 'Drive': dbus.ObjectPath(drive)}, [])
    if mount_points is not None:
        block = dbusmock.get_object(path)
        block.AddProperties(FILESYSTEM, dbus.Dictionary(
            {'MountPoints': dbus.Array([path_bytes(p) for p in mount_points], signature='ay')},
            signature='sv'))
        block.AddMethod(FILESYSTEM, 'Unmount', 'a{sv}', '', unmount_code or '')
    return path


def add_player(mock, player):
    name = player['name']
    device = '/dev/' + name
    unmount = {
        'ok': f"self.props[{FILESYSTEM!r}]['MountPoints'] = dbus.Array([], signature='ay')",
        'busy': raising('org.freedesktop.UDisks2.Error.DeviceBusy',
                        f'Error unmounting {device}: target is busy'),
        'notmounted': raising('org.freedesktop.UDisks2.Error.NotMounted',
                              f'Device {device} is not mounted'),
        'error': raising('org.freedesktop.UDisks2.Error.Failed',
                         f'Error unmounting {device}: I/O error'),
    }[player.get('unmount', 'ok')]
    power_off = '' if player.get('powerOff', 'ok') == 'ok' else raising(
        'org.freedesktop.UDisks2.Error.Failed', 'Error powering off drive: no such device')
    drive = add_drive(mock, 'drive_' + name, player.get('canPowerOff', True), power_off)
    add_block(mock, name.rstrip('0123456789'), drive, None)
    add_block(mock, name, drive, [player['mountPoint']], unmount)


def load(mock, parameters):
    for player in json.loads(str(parameters.get('players', '[]'))):
        add_player(mock, player)
    internal = add_drive(mock, 'Internal_Disk', False, '')
    add_block(mock, 'nvme0n1p2', internal, ['/home'])
