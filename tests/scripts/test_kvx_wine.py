"""kvx-wine --down over a tree of three prefixes (the tree's own and two slots), with a stand-in
for wineserver and a sleeping process in place of each state folder's test server."""
import os
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))
TEMPLATE = os.path.join(SOURCE, 'cmake', 'kvx-wine.in')

# Records each call with the prefix it was given.
FAKE_WINESERVER = textwrap.dedent('''\
    #!/bin/sh
    echo "$WINEPREFIX $*" >>"$(dirname "$0")/calls"
    ''')


class KvxWineDownTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        root = self.folder.name
        self.tree = os.path.join(root, 'tree')
        self.bin = os.path.join(root, 'bin')
        os.makedirs(self.bin)
        wineserver = os.path.join(self.bin, 'wineserver')
        with open(wineserver, 'w') as f:
            f.write(FAKE_WINESERVER)
        os.chmod(wineserver, 0o755)
        values = {
            'CMAKE_BINARY_DIR': self.tree,
            'KVX_WINEPREFIX': os.path.join(self.tree, 'wineprefix'),
            'CMAKE_SOURCE_DIR': SOURCE,
            'KVX_TEST_CERTS': os.path.join(root, 'certs'),
            'KVX_ARCH_I686': 'OFF',
            'KVX_TEST_SERVER_STATE': os.path.join(self.tree, 'test-server'),
            'KVX_WINE_TEMPLATES': os.path.join(root, 'templates'),
        }
        with open(TEMPLATE) as f:
            text = f.read()
        for name, value in values.items():
            text = text.replace('@' + name + '@', value)
        self.script = os.path.join(self.tree, 'kvx-wine')
        os.makedirs(self.tree)
        with open(self.script, 'w') as f:
            f.write(text)
        os.chmod(self.script, 0o755)
        # Three ready prefixes, each up, each with its test servers.
        self.servers = {}
        for name, prefix, state in [('tree', 'wineprefix', 'test-server'),
                                    ('0', 'wineprefix-pool/0', 'test-server/slot-0'),
                                    ('1', 'wineprefix-pool/1', 'test-server/slot-1')]:
            prefix = os.path.join(self.tree, prefix)
            os.makedirs(os.path.join(prefix, 'drive_c', 'windows', 'syswow64'))
            for ready in ['.kvx-ready', '.kvx-up', 'drive_c/windows/syswow64/kernel32.dll']:
                open(os.path.join(prefix, ready), 'w').close()
            state = os.path.join(self.tree, state)
            os.makedirs(state, exist_ok=True)
            server = subprocess.Popen(['sleep', '300'])
            with open(os.path.join(state, 'none.pid'), 'w') as f:
                f.write(str(server.pid))
            self.servers[name] = (prefix, server)

    def tearDown(self):
        for _, server in self.servers.values():
            server.kill()
            server.wait()
        self.folder.cleanup()

    def down(self, **slot):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ['PATH'])
        env.pop('KVX_SLOT', None)
        env.pop('CTEST_RESOURCE_GROUP_0_WINEPREFIX', None)
        env.update(slot)
        subprocess.run([self.script, '--down'], env=env, check=True, timeout=60)

    def stopped(self):
        """The prefixes whose wineserver was asked to stop, and whose servers ended."""
        calls = os.path.join(self.bin, 'calls')
        asked = set()
        if os.path.exists(calls):
            with open(calls) as f:
                for line in f:
                    prefix, _, args = line.strip().partition(' ')
                    self.assertEqual('-k', args)
                    asked.add(prefix)
        names = set()
        for name, (prefix, server) in self.servers.items():
            try:
                server.wait(timeout=5 if prefix in asked else 0.2)
                ended = True
            except subprocess.TimeoutExpired:
                ended = False
            self.assertEqual(prefix in asked, ended, name)
            self.assertEqual(prefix in asked, not os.path.exists(os.path.join(prefix, '.kvx-up')), name)
            if ended:
                names.add(name)
        return names

    def test_a_named_slot_stops_alone_and_no_slot_stops_the_whole_tree(self):
        self.down(KVX_SLOT='1')
        self.assertEqual({'1'}, self.stopped())
        # The slot CTest gives a test.
        self.down(CTEST_RESOURCE_GROUP_0_WINEPREFIX='id:0,slots:1')
        self.assertEqual({'0', '1'}, self.stopped())
        self.down()
        self.assertEqual({'tree', '0', '1'}, self.stopped())


if __name__ == '__main__':
    unittest.main()
