#!/usr/bin/env python3
"""Runs the window tests (the real talvane under Xvfb) again and again on a
busy machine, to catch the failures that show once in many runs.

    tools/window_stress.py [--build build] [--tests REGEX] [--rounds N]
                           [--jobs J] [--busy M] [--out DIR]

Each round runs every selected ctest test once; J runs go at a time (the
same test may run beside itself: each window test has a namespace, display
and HOME of its own), beside M busy loops. Every run's output is kept in
OUT/runs/, and each run's dumps (a wait that ran out, see
tests/integration/session_dump.sh) go to OUT/dumps/<test>-<round>/. At the
end it prints the failures per test with the paths of their output and
dumps, the number of runs, the load average and the wall time. Exit status:
0 when no run failed.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

DEFAULT_TESTS = r"^(shell_integration|ui_engine_.*|.*_e2e)$"


def ctest_tests(build, pattern):
    listing = subprocess.run(["ctest", "--test-dir", build, "-N", "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    chosen = []
    for test in json.loads(listing)["tests"]:
        if not re.search(pattern, test["name"]) or "command" not in test:
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        chosen.append({
            "name": test["name"],
            "command": test["command"],
            "timeout": float(props.get("TIMEOUT", 1500)),
            "skip": int(props.get("SKIP_RETURN_CODE", -1)),
            "cwd": props.get("WORKING_DIRECTORY", build),
            "env": props.get("ENVIRONMENT", []),
            "locks": props.get("RESOURCE_LOCK", []) + (["serial"] if props.get("RUN_SERIAL") else []),
        })
    return chosen


class Locks:
    """One lock per ctest resource lock name: tests sharing one never overlap."""

    def __init__(self):
        self.guard = threading.Lock()
        self.locks = {}

    def get(self, names):
        with self.guard:
            return [self.locks.setdefault(n, threading.Lock()) for n in sorted(names)]


def run_one(test, round_no, out, locks):
    tag = f"{test['name']}-{round_no:03d}"
    dumps = os.path.join(out, "dumps", tag)
    env = dict(os.environ, TALVANE_IT_DUMPS=dumps)
    for pair in test["env"]:
        key, _, value = pair.partition("=")
        env[key] = value
    held = locks.get(test["locks"])
    for lock in held:
        lock.acquire()
    started = time.monotonic()
    try:
        with open(os.path.join(out, "runs", tag + ".txt"), "w") as log:
            proc = subprocess.Popen(test["command"], cwd=test["cwd"], env=env, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            try:
                rc = proc.wait(timeout=test["timeout"])
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                rc = "timeout"
    finally:
        for lock in reversed(held):
            lock.release()
    seconds = time.monotonic() - started
    found = sorted(os.path.join(dumps, d) for d in os.listdir(dumps)) if os.path.isdir(dumps) else []
    return {"test": test["name"], "round": round_no, "rc": rc, "seconds": seconds,
            "skipped": rc == test["skip"], "output": log.name, "dumps": found}


def busy_loops(count):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--tests", default=DEFAULT_TESTS, help="ctest names (regular expression)")
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--busy", type=int, default=8, help="CPU-bound loops beside the tests")
    ap.add_argument("--out", default=time.strftime("/tmp/talvane-stress-%Y%m%dT%H%M%S", time.gmtime()))
    args = ap.parse_args()

    tests = ctest_tests(args.build, args.tests)
    if not tests:
        sys.exit(f"no test matches {args.tests!r} in {args.build}")
    os.makedirs(os.path.join(args.out, "runs"), exist_ok=True)
    print(f"{len(tests)} tests x {args.rounds} rounds, {args.jobs} at a time, {args.busy} busy loops; "
          f"output in {args.out}", flush=True)

    loads, stop = [], threading.Event()

    def sample_load():
        while not stop.wait(5):
            loads.append(os.getloadavg()[0])

    sampler = threading.Thread(target=sample_load, daemon=True)
    sampler.start()
    loops = busy_loops(args.busy)
    started = time.monotonic()
    results, locks = [], Locks()
    try:
        with ThreadPoolExecutor(args.jobs) as pool:
            jobs = [pool.submit(run_one, t, r, args.out, locks) for r in range(1, args.rounds + 1) for t in tests]
            for job in jobs:
                res = job.result()
                results.append(res)
                failed = res["rc"] != 0 and not res["skipped"]
                if failed:
                    print(f"FAIL {res['test']} round {res['round']}: status {res['rc']} after "
                          f"{res['seconds']:.0f} s; output {res['output']}", flush=True)
                    for dump in res["dumps"]:
                        print(f"     dump {dump}", flush=True)
                elif len(results) % 10 == 0:
                    print(f"{len(results)} runs done, load {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        stop.set()
    wall = time.monotonic() - started

    print("\ntest                              runs  fails  skips  median s  max s")
    total_fail = 0
    for test in tests:
        mine = [r for r in results if r["test"] == test["name"]]
        fails = [r for r in mine if r["rc"] != 0 and not r["skipped"]]
        total_fail += len(fails)
        times = sorted(r["seconds"] for r in mine)
        print(f"{test['name']:32} {len(mine):5} {len(fails):6} {sum(r['skipped'] for r in mine):6} "
              f"{times[len(times) // 2]:9.1f} {times[-1]:6.1f}")
        for r in fails:
            print(f"    round {r['round']}: status {r['rc']}, {r['output']}")
            for dump in r["dumps"]:
                print(f"      dump {dump}")
    if loads:
        print(f"\nload average (1 min, every 5 s): min {min(loads):.1f}, "
              f"mean {sum(loads) / len(loads):.1f}, max {max(loads):.1f}")
    print(f"runs {len(results)}, failed {total_fail}, wall time {wall:.0f} s")
    sys.exit(1 if total_fail else 0)


if __name__ == "__main__":
    main()
