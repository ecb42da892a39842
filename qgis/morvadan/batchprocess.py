"""Runs ``morvadan --batch`` as a child process: where to find the program,
and a run that reports its progress lines, forwards a cancel as SIGINT and
keeps what the program wrote on stderr.

Nothing here imports QGIS, so that it can be checked without it.
"""

import os
import queue
import re
import shutil
import signal
import subprocess
import threading
from pathlib import Path

PROGRAM = "morvadan"

# Exit status of the batch after SIGINT (128 + 2), as it documents.
INTERRUPTED = 128 + signal.SIGINT

_PROGRESS = re.compile(r"^progress (\d{1,3})$")

# How often the run looks for a cancel while the program says nothing (s).
_POLL = 0.1


def installed_prefix(plugin_dir):
    """The install prefix of a plugin folder at <prefix>/share/qgis/python/plugins/<name>."""
    return Path(plugin_dir).resolve().parents[4]


def find_program(plugin_dir, path=None):
    """The morvadan found on PATH (or on ``path``), else in the plugin's
    <prefix>/bin; None when neither has it."""
    found = shutil.which(PROGRAM, path=path)
    if found:
        return found
    beside = installed_prefix(plugin_dir) / "bin" / PROGRAM
    if beside.is_file() and os.access(beside, os.X_OK):
        return str(beside)
    return None


def option(name, value):
    """One ``--name=value`` argument: a value that starts with a dash (a
    negative rain, a file named ``-x``) cannot be read as another option."""
    return "--{}={}".format(name, value)


def number(value):
    """A number as the batch reads it back: the shortest text of the same double."""
    value = float(value)
    return str(int(value)) if value.is_integer() and abs(value) < 1e15 else repr(value)


class BatchResult:
    """How a run ended: its exit status (negative: the signal that killed it),
    whether it was cancelled, and its stderr lines."""

    def __init__(self, status, cancelled, errors):
        self.status = status
        self.cancelled = cancelled
        self.errors = errors

    def error_text(self):
        """What the program said was wrong, one line per error, without its name."""
        lines = [line[len(PROGRAM) + 2:] if line.startswith(PROGRAM + ": ") else line
                 for line in self.errors]
        return "\n".join(line for line in lines if line.strip())


def _read_lines(stream, put):
    for line in stream:
        put(line.rstrip("\r\n"))
    stream.close()


def run(program, arguments, on_progress, is_cancelled, on_info=None):
    """Runs program with arguments (a list, no shell), calling on_progress(percent)
    for each "progress P" line and on_info(line) for the other lines of stdout.
    Once is_cancelled() turns true the program gets SIGINT, finishes its step,
    writes what it has done and exits; the run waits for that."""
    process = subprocess.Popen([program] + list(arguments), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               encoding="utf-8", errors="replace")
    lines = queue.Queue()
    errors = []
    out = threading.Thread(target=_read_lines, args=(process.stdout, lines.put), daemon=True)
    err = threading.Thread(target=_read_lines, args=(process.stderr, errors.append), daemon=True)
    out.start()
    err.start()
    interrupted = False
    while out.is_alive() or not lines.empty():
        if not interrupted and is_cancelled():
            process.send_signal(signal.SIGINT)
            interrupted = True
        try:
            line = lines.get(timeout=_POLL)
        except queue.Empty:
            continue
        match = _PROGRESS.match(line)
        if match:
            on_progress(int(match.group(1)))
        elif on_info and line:
            on_info(line)
    status = process.wait()
    err.join()
    cancelled = interrupted and status in (INTERRUPTED, -signal.SIGINT)
    return BatchResult(status, cancelled, errors)
