"""scripts/gtest-run over a stand-in for Wine that prints scripted gtest output."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GTEST_RUN = os.path.join(HERE, '..', '..', 'scripts', 'gtest-run')

# The stand-in answers --gtest_list_tests with LIST and otherwise prints the script for the first
# case of its filter, then exits with the script's code.
FAKE_WINE = textwrap.dedent('''\
    import json, os, sys
    scripts = json.load(open(sys.argv[0] + '.json'))
    args = sys.argv[2:]
    if '--gtest_list_tests' in args:
        print(scripts['list'])
        sys.exit(0)
    flags = [a for a in args if a.startswith('--gtest_flagfile=')][0].split('=', 1)[1]
    path = '/' + flags[3:].replace('\\\\', '/') if flags.startswith('Z:') else flags
    cases = [l.split('=', 1)[1].strip() for l in open(path) if l.startswith('--gtest_filter=')]
    first = cases[0].split(':')[0]
    run = scripts['runs'][first]
    silences = sys.argv[0] + '.silences'
    count = int(open(silences).read()) if os.path.exists(silences) else 0
    if count < run.get('silent', 0):
        open(silences, 'w').write(str(count + 1))
        sys.exit(1)
    print('\\n'.join(run['lines']))
    sys.exit(run['code'])
    ''')


class GtestRunTest(unittest.TestCase):

    def run_shard(self, listing, runs, extra=()):
        with tempfile.TemporaryDirectory() as folder:
            wine = os.path.join(folder, 'wine.py')
            with open(wine, 'w') as f:
                f.write(FAKE_WINE)
            with open(wine + '.json', 'w') as f:
                json.dump({'list': listing, 'runs': runs}, f)
            launcher = os.path.join(folder, 'wine')
            with open(launcher, 'w') as f:
                f.write(f'#!/bin/sh\nexec {sys.executable} {wine} "$@"\n')
            os.chmod(launcher, 0o755)
            exe = os.path.join(folder, 't.exe')
            open(exe, 'w').close()
            results = os.path.join(folder, 'results')
            out = subprocess.run([sys.executable, GTEST_RUN, '--wine', launcher, '--exe', exe,
                                  '--name', 't', '--results', results, *extra],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=60)
            with open(os.path.join(results, 't.0.json')) as f:
                return out.returncode, json.load(f)['cases'], out.stdout

    def test_a_childs_lines_inside_a_case_do_not_end_it(self):
        listing = 'S.\n  A\n  B\n'
        runs = {
            # A starts a child that runs gtest over A itself and passes, then A's process crashes.
            'S.A': {'lines': ['[ RUN      ] S.A', '[ RUN      ] S.A', '[       OK ] S.A (1 ms)',
                              '[ RUN      ] S.B', '[       OK ] S.B (1 ms)'], 'code': 3},
            'S.B': {'lines': ['[ RUN      ] S.B', '[       OK ] S.B (2 ms)'], 'code': 0},
        }
        code, cases, output = self.run_shard(listing, runs)
        self.assertEqual(1, code, output)
        self.assertEqual({'S.A': 'crashed', 'S.B': 'passed'}, cases)

    def test_cases_of_the_process_are_reported_in_order(self):
        listing = 'S.\n  A\n  B\n'
        runs = {
            'S.A': {'lines': ['[ RUN      ] S.A', '[       OK ] S.A (1 ms)',
                              '[ RUN      ] S.B', '[  FAILED  ] S.B (1 ms)'], 'code': 1},
        }
        code, cases, output = self.run_shard(listing, runs)
        self.assertEqual(1, code, output)
        self.assertEqual({'S.A': 'passed', 'S.B': 'failed'}, cases)

    def test_a_silent_start_runs_once_more_and_a_second_fails_the_shard(self):
        listing = 'S.\n  A\n  B\n'
        lines = ['[ RUN      ] S.A', '[       OK ] S.A (1 ms)', '[ RUN      ] S.B', '[       OK ] S.B (1 ms)']
        for silent, want_code, want in [
                (1, 0, {'S.A': 'passed', 'S.B': 'passed'}),
                (2, 1, {'S.A': 'not run', 'S.B': 'not run'})]:
            with self.subTest(silent=silent):
                runs = {'S.A': {'lines': lines, 'code': 0, 'silent': silent}}
                code, cases, output = self.run_shard(listing, runs)
                self.assertEqual(want_code, code, output)
                self.assertEqual(want, cases)
                self.assertIn('without output; started again', output)

    def test_a_banner_then_an_exit_is_not_started_again(self):
        listing = 'S.\n  A\n'
        runs = {'S.A': {'lines': ['[==========] Running 1 test from 1 test suite.'], 'code': 1}}
        code, cases, output = self.run_shard(listing, runs)
        self.assertEqual(1, code, output)
        self.assertEqual({'S.A': 'not run'}, cases)
        self.assertNotIn('started again', output)

    def test_a_filter_keeps_the_matching_cases_only(self):
        listing = 'S.\n  A\n  ShotOne\n  ShotTwo\nT.\n  ShotThree\n'
        lines = ['[ RUN      ] S.ShotOne', '[       OK ] S.ShotOne (1 ms)',
                 '[ RUN      ] T.ShotThree', '[       OK ] T.ShotThree (1 ms)']
        runs = {'S.ShotOne': {'lines': lines, 'code': 0}}
        code, cases, output = self.run_shard(listing, runs, ['--filter', '*.Shot*-S.ShotTwo'])
        self.assertEqual(0, code, output)
        self.assertEqual({'S.ShotOne': 'passed', 'T.ShotThree': 'passed'}, cases)


if __name__ == '__main__':
    unittest.main()
