"""How a run is sized and measured: scripts/test-slots, scripts/tools/subreaper and the test phase
model of scripts/ci-budget."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, '..', '..', 'scripts')


def load_ci_budget():
    loader = importlib.machinery.SourceFileLoader('ci_budget', os.path.join(SCRIPTS, 'ci-budget'))
    spec = importlib.util.spec_from_loader('ci_budget', loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class TestSlotsTest(unittest.TestCase):

    def slots(self, *args, env=None):
        environ = {k: v for k, v in os.environ.items() if k != 'KVX_TEST_SLOTS'}
        environ.update(env or {})
        return subprocess.run([os.path.join(SCRIPTS, 'test-slots'), *map(str, args)], env=environ,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_the_pool_is_several_slots_a_core_capped_by_memory(self):
        gb = 1024 * 1024
        for cores, memory_kb, expected in [(1, 64 * gb, 2), (2, 64 * gb, 4), (8, 64 * gb, 16),
                                           (2, 3 * gb, 2), (16, 23 * gb, 15), (2, gb // 2, 1)]:
            with self.subTest(cores=cores, memory_kb=memory_kb):
                out = self.slots(cores, memory_kb)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(int(out.stdout), expected)

    def test_the_environment_sets_the_count_and_a_bad_one_is_refused(self):
        self.assertEqual(int(self.slots(2, env={'KVX_TEST_SLOTS': '3'}).stdout), 3)
        for bad in ('0', 'x', '-2', '04'):
            with self.subTest(value=bad):
                out = self.slots(2, env={'KVX_TEST_SLOTS': bad})
                self.assertNotEqual(out.returncode, 0)
                self.assertEqual(out.stdout, '')

    def test_cores_default_to_those_the_process_may_use(self):
        if not hasattr(os, 'sched_setaffinity') or len(os.sched_getaffinity(0)) < 2:
            self.skipTest('needs two cores to restrict to one')
        core = min(os.sched_getaffinity(0))
        out = subprocess.run(['taskset', '-c', str(core), os.path.join(SCRIPTS, 'test-slots')],
                             env={k: v for k, v in os.environ.items() if k != 'KVX_TEST_SLOTS'},
                             stdout=subprocess.PIPE, text=True)
        self.assertEqual(int(out.stdout), int(self.slots(1).stdout))


class SubreaperTest(unittest.TestCase):

    def test_a_daemons_cpu_counts_once_it_ends_and_the_status_passes_through(self):
        # A command that leaves a process behind that spins for half a second, then exits 3.
        spin = f'{sys.executable} -c "import time; e = time.process_time() + 0.5\nwhile time.process_time() < e: pass"'
        command = f"sh -c '({spin}) & exit 3'"
        for reaped, counted in [(True, True), (False, False)]:
            with self.subTest(reaped=reaped):
                prefix = f'{os.path.join(SCRIPTS, "tools", "subreaper")} ' if reaped else ''
                # `times` (in this shell, not in a pipeline): this shell's, then its children's.
                script = f'{prefix}{command}; echo $?; times'
                out = subprocess.run(['bash', '-c', script], stdout=subprocess.PIPE, text=True)
                status, _, children = out.stdout.strip().split('\n')
                self.assertEqual(status, '3')
                cpu = sum(int(m) * 60 + float(s) for m, s in
                          (part.rstrip('s').split('m') for part in children.split()))
                self.assertEqual(cpu >= 0.4, counted, out.stdout)


class TestPhaseModelTest(unittest.TestCase):

    def test_entries_share_the_slots_and_stretch_when_the_cores_run_out(self):
        wall = load_ci_budget().test_wall
        times = [100.0] + [10.0] * 90  # 1,000 s of entries, the slowest 100 s
        cases = [
            # (CPU-s, cores, slots, wall): mostly waiting, the slots bound it
            (100.0, 2, 2, 500.0),
            (100.0, 2, 8, 125.0),
            # the slowest entry bounds it
            (100.0, 8, 32, 100.0),
            # 8 slots at 0.5 CPU-s a second ask for 4 cores of 2: the cores bound it
            (500.0, 2, 8, 250.0),
            (500.0, 2, 2, 500.0),
        ]
        for cpu, cores, slots, expected in cases:
            with self.subTest(cpu=cpu, cores=cores, slots=slots):
                self.assertAlmostEqual(wall(times, cpu, cores, slots), expected)


class StepAreaTest(unittest.TestCase):

    def test_a_step_counts_to_the_code_it_builds(self):
        area = load_ci_budget().area
        for folder, target, expected in [('src/Korvex', 'KVXRPC32', 'module code'),
                                         ('platform/mapi', 'kvx_mapi_objects', 'module code'),
                                         ('', 'kvx_module_pch', 'module code'),
                                         ('', 'kvx_test_pch', 'test code'),
                                         ('tests/Sp', 'sp_test', 'test code'),
                                         ('bench/sp', 'sync_bench', 'benchmark code')]:
            with self.subTest(target=target):
                self.assertEqual(area(folder, target), expected)


if __name__ == '__main__':
    unittest.main()
