"""Helpers of the bench scripts around the test sandbox (tests/system/harness.py).

- extra_tools(name, {tool: script}): for the scenario named name, scripts laid first on
  PATH (written into the run's bin/, over a fake tool or in front of a real one);
- every sandboxed run also writes "<start> <end>" (bash's $EPOCHREALTIME around the
  program's own process, without the sandbox's set-up) into <run>/bench-time;
- run(scenario, binary) runs it with that binary bound over the invocation path.
"""
import os
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "system"))
os.environ.setdefault("ZORV_RUNS", str(ROOT / "build" / "bench-runs"))

import harness  # noqa: E402
import scenarios  # noqa: E402

_EXTRA = {}


def extra_tools(name: str, tools: dict, fakebin=False):
    """fakebin: the fake tools are also linked in <run>/fakebin, for scripts that call them."""
    _EXTRA[name] = (tools, fakebin)


_link_tools = harness._link_tools


def _link_tools_bench(run_dir, sc):
    _link_tools(run_dir, sc)
    tools, fakebin = _EXTRA.get(sc.name, ({}, False))
    if fakebin:
        (run_dir / "fakebin").mkdir()
        for tool in harness.FAKE_TOOLS:
            (run_dir / "fakebin" / tool).symlink_to(harness.STAGE / "tools" / harness.FAKE_TOOL.name)
    for tool, text in tools.items():
        path = run_dir / "bin" / tool
        if path.is_symlink() or path.exists():
            path.unlink()
        path.write_text(text)
        path.chmod(0o755)


_sandbox_script = harness._sandbox_script


def _sandbox_script_bench(run_dir, sc, invocation):
    out = []
    for line in _sandbox_script(run_dir, sc, invocation).split("\n"):
        if line.startswith("env -i ") and " >" in line:
            timing = harness.inner(run_dir, run_dir / "bench-time")
            line = (f"t0=$EPOCHREALTIME; {line}; st=$?; echo \"$t0 $EPOCHREALTIME\" >{timing}; (exit $st)")
        out.append(line)
    return "\n".join(out)


harness._link_tools = _link_tools_bench
harness._sandbox_script = _sandbox_script_bench


def run(sc, binary=None):
    """Runs the scenario with binary (default: the installer of build/) bound over the
    invocation path; returns (result, seconds of the program's own run)."""
    harness.BINARY = Path(binary) if binary else ROOT / "build" / "zorv-installer"
    result = harness.run(sc)
    start, end = (result.run_dir / "bench-time").read_text().split()
    return result, float(end) - float(start)


def load() -> str:
    return "load average " + " ".join(Path("/proc/loadavg").read_text().split()[:3])


def spread(values, unit="s", digits=3) -> str:
    """min / median / max of values."""
    f = lambda v: f"{v:.{digits}f}"
    return (f"min {f(min(values))} median {f(statistics.median(values))} max {f(max(values))} {unit}"
            f" ({len(values)} runs)")
