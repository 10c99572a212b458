"""cmake/ccache-launcher.in making precompiled headers through ccache, in trees of their own."""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, '..', '..', 'cmake', 'ccache-launcher.in')
CCACHE = shutil.which('ccache')
CXX = shutil.which('x86_64-w64-mingw32-g++-posix') or shutil.which('g++')


@unittest.skipUnless(CCACHE and CXX, 'needs ccache and a C++ compiler')
class CcacheLauncherTest(unittest.TestCase):

    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.env = dict(os.environ, CCACHE_DIR=os.path.join(self.root, 'cache'))
        for name in ('CCACHE_DISABLE', 'CCACHE_RECACHE', 'CCACHE_READONLY'):
            self.env.pop(name, None)

    def tree(self, name, header):
        """A source root with the header and a launcher configured for it, as CMake lays them out."""
        src = os.path.join(self.root, name)
        os.makedirs(os.path.join(src, 'build', 'pch'))
        with open(os.path.join(src, 'Pch.h'), 'w') as f:
            f.write(header)
        with open(os.path.join(src, 'build', 'pch', 'cmake_pch.hxx'), 'w') as f:
            f.write(f'#pragma GCC system_header\n#include "{src}/Pch.h"\n')
        open(os.path.join(src, 'build', 'pch', 'cmake_pch.hxx.cxx'), 'w').close()
        with open(TEMPLATE) as f:
            text = f.read().replace('@CMAKE_SOURCE_DIR@', src).replace('@KVX_CCACHE@', CCACHE)
        launcher = os.path.join(src, 'build', 'ccache-launcher')
        with open(launcher, 'w') as f:
            f.write(text)
        os.chmod(launcher, 0o755)
        return src

    def make_pch(self, src):
        build = os.path.join(src, 'build')
        subprocess.run([os.path.join(build, 'ccache-launcher'), CXX, '-O1', '-g', '-x', 'c++-header',
                        '-include', os.path.join(build, 'pch', 'cmake_pch.hxx'), '-MD', '-MT',
                        'pch/cmake_pch.hxx.gch', '-MF', 'pch/cmake_pch.hxx.gch.d',
                        '-o', 'pch/cmake_pch.hxx.gch', '-c', os.path.join(build, 'pch', 'cmake_pch.hxx.cxx')],
                       cwd=build, env=self.env, check=True, timeout=120)

    @staticmethod
    def write_use(src, code):
        build = os.path.join(src, 'build')
        with open(os.path.join(build, 'use.cpp'), 'w') as f:
            f.write(code)
        return build

    def compiles(self, src, code):
        build = self.write_use(src, code)
        return subprocess.run([CXX, '-O1', '-g', '-Winvalid-pch', '-include',
                               os.path.join(build, 'pch', 'cmake_pch.hxx'), '-c', 'use.cpp', '-o', 'use.o'],
                              cwd=build, env=self.env, stderr=subprocess.DEVNULL, timeout=120).returncode == 0

    def compile_through(self, src, code):
        """The source compiled over the header through the launcher, as ninja does (-MD); its object."""
        build = self.write_use(src, code)
        subprocess.run([os.path.join(build, 'ccache-launcher'), CXX, '-O1', '-g', '-Winvalid-pch', '-include',
                        os.path.join(build, 'pch', 'cmake_pch.hxx'), '-MD', '-MT', 'use.o', '-MF', 'use.o.d',
                        '-c', 'use.cpp', '-o', 'use.o'], cwd=build, env=self.env, check=True, timeout=120)
        with open(os.path.join(build, 'use.o'), 'rb') as f:
            return f.read()

    def stats(self):
        out = subprocess.run([CCACHE, '--print-stats'], env=self.env, stdout=subprocess.PIPE, text=True,
                             check=True).stdout
        return {key: int(value) for key, value in (line.split('\t', 1) for line in out.splitlines() if '\t' in line)
                if value.strip().isdigit()}

    def hits(self):
        stats = self.stats()
        return stats.get('direct_cache_hit', 0) + stats.get('preprocessed_cache_hit', 0)

    def test_a_header_made_again_is_keyed_on_its_headers_not_on_the_one_it_replaces(self):
        # Two trees at the same old header; each changes it its own way and makes it again.
        first = self.tree('first', 'int oldName = 0;\n')
        self.make_pch(first)
        second = self.tree('second', 'int oldName = 0;\n')
        self.make_pch(second)
        with open(os.path.join(first, 'Pch.h'), 'w') as f:
            f.write('int firstName = 1;\n')
        self.make_pch(first)
        with open(os.path.join(second, 'Pch.h'), 'w') as f:
            f.write('int secondName = 2;\n')
        self.make_pch(second)
        self.assertTrue(self.compiles(second, 'int f() { return secondName; }\n'))
        self.assertFalse(self.compiles(second, 'int f() { return firstName; }\n'))

    def test_a_tree_in_another_folder_hits_the_header_a_tree_made_again(self):
        old = self.tree('old', 'int before = 0;\n')
        self.make_pch(old)
        with open(os.path.join(old, 'Pch.h'), 'w') as f:
            f.write('int after = 1;\n')
        self.make_pch(old)
        fresh = self.tree('a/fresh/clone', 'int after = 1;\n')
        before = self.hits()
        self.make_pch(fresh)
        self.assertEqual(self.hits(), before + 1)
        self.assertTrue(self.compiles(fresh, 'int f() { return after; }\n'))

    def test_a_source_over_the_header_is_keyed_on_it_without_a_preprocessor_run(self):
        code = 'int f() { return Value(); }\n'
        first = self.tree('first', 'inline int Value() { return 1; }\n')
        self.make_pch(first)
        before = self.stats()
        one = self.compile_through(first, code)
        after = self.stats()
        self.assertEqual(after.get('cache_miss', 0), before.get('cache_miss', 0) + 1)
        self.assertEqual(after.get('preprocessed_cache_miss', 0), before.get('preprocessed_cache_miss', 0))
        # Another folder at the same header hits; a changed header misses and gives other code.
        second = self.tree('a/second', 'inline int Value() { return 1; }\n')
        self.make_pch(second)
        before = self.hits()
        self.assertEqual(self.compile_through(second, code), one)
        self.assertEqual(self.hits(), before + 1)
        with open(os.path.join(first, 'Pch.h'), 'w') as f:
            f.write('inline int Value() { return 2; }\n')
        self.make_pch(first)
        before = self.hits()
        self.assertNotEqual(self.compile_through(first, code), one)
        self.assertEqual(self.hits(), before)


if __name__ == '__main__':
    unittest.main()
