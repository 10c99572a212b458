"""kvx_copy_prefix of scripts/wine-env: the slots of the prefix pool share only Wine's own binaries."""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_ENV = os.path.join(HERE, '..', '..', 'scripts', 'wine-env')

OUTLOOK = 'drive_c/users/root/AppData/Local/Microsoft/Outlook'
# What a small prefix holds: Wine's binaries and tables, the registry, an ini file Wine writes in
# place, and what an earlier run left in the user's folders (a store, its id map, its database log).
FILES = {
    'drive_c/windows/system32/kernel32.dll': b'MZ kernel32',
    'drive_c/windows/system32/l_intl.nls': b'nls',
    'drive_c/Program Files/Internet Explorer/iexplore.exe': b'MZ iexplore',
    'drive_c/windows/win.ini': b'[windows]\n',
    'user.reg': b'WINE REGISTRY Version 2\n',
    '.kvx-ready': b'1.0\n',
    OUTLOOK + '/KorvexDemo.kdb': b'store',
    OUTLOOK + '/KorvexDemo(Demo User).idmv': b'map',
    OUTLOOK + '/KorvexDemo.kdb-wal': b'wal',
    'drive_c/users/root/Temp/tool.exe': b'MZ a program the product wrote',
}
SHARED = {'drive_c/windows/system32/kernel32.dll', 'drive_c/windows/system32/l_intl.nls',
          'drive_c/Program Files/Internet Explorer/iexplore.exe'}


def copy_prefix(source, target):
    subprocess.run(['bash', '-c', '. "$0" && kvx_copy_prefix "$1" "$2"', WINE_ENV, source, target],
                   check=True, timeout=60)


def write_in_place(path, data):
    """As a program writes a file it has open: the same file, not a new one renamed over it."""
    with open(path, 'r+b') as f:
        f.write(data)
        f.truncate()


class PrefixCopyTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.base = os.path.join(self.folder.name, 'base')
        for name, data in FILES.items():
            path = os.path.join(self.base, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(data)
        os.symlink('../drive_c', os.path.join(self.base, 'c-drive'))
        self.slots = [os.path.join(self.folder.name, 'pool', str(n)) for n in range(2)]
        for slot in self.slots:
            os.makedirs(os.path.dirname(slot), exist_ok=True)
            copy_prefix(self.base, slot)

    def tearDown(self):
        self.folder.cleanup()

    def read(self, prefix, name):
        with open(os.path.join(prefix, name), 'rb') as f:
            return f.read()

    def test_two_slots_write_one_store_name_apart(self):
        for n, slot in enumerate(self.slots):
            for name in (OUTLOOK + '/KorvexDemo.kdb-wal', OUTLOOK + '/KorvexDemo(Demo User).idmv',
                         OUTLOOK + '/KorvexDemo.kdb', 'drive_c/windows/win.ini'):
                write_in_place(os.path.join(slot, name), b'slot %d' % n)
        for n, slot in enumerate(self.slots):
            for name in (OUTLOOK + '/KorvexDemo.kdb-wal', OUTLOOK + '/KorvexDemo(Demo User).idmv',
                         OUTLOOK + '/KorvexDemo.kdb', 'drive_c/windows/win.ini'):
                self.assertEqual(b'slot %d' % n, self.read(slot, name), name)
                self.assertEqual(FILES[name], self.read(self.base, name), name)

    def test_only_wines_binaries_are_shared(self):
        for slot in self.slots:
            for name, data in FILES.items():
                self.assertEqual(data, self.read(slot, name), name)
                same = os.stat(os.path.join(slot, name)).st_ino == os.stat(os.path.join(self.base, name)).st_ino
                self.assertEqual(name in SHARED, same, name)
            self.assertEqual('../drive_c', os.readlink(os.path.join(slot, 'c-drive')))

    def test_a_copy_made_again_drops_what_the_slot_wrote(self):
        slot = self.slots[0]
        with open(os.path.join(slot, OUTLOOK, 'Other.kdb'), 'wb') as f:
            f.write(b'a store of the slot')
        copy_prefix(self.base, slot)
        self.assertFalse(os.path.exists(os.path.join(slot, OUTLOOK, 'Other.kdb')))
        self.assertEqual(FILES[OUTLOOK + '/KorvexDemo.kdb'], self.read(slot, OUTLOOK + '/KorvexDemo.kdb'))


if __name__ == '__main__':
    unittest.main()
