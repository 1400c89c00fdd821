#!/usr/bin/python3
"""What every runner of many simulations needs: a lock on its output folder,
and a pool of child processes that a signal stops as a whole.

    run_control.py pool DIR -j JOBS -- COMMAND ... {} ... ::: ITEM ...

runs COMMAND once per ITEM ({} replaced by the item), JOBS at a time, holding
the lock of DIR (exit status 1 when a command failed). tools/run_replicates.sh
runs its replicates this way.

The lock is the file DIR/.vastrid2_lock, held with flock(2): the kernel lets
it go when its holder ends, however it ends (kill -9 included), so a lock
left by a dead runner is simply taken. A runner holds it alone; the array
tasks of a Slurm job share it (each row or replicate of theirs then has a
lock of its own), so a runner and an array never write into one folder.
"""
import ctypes
import fcntl
import os
import signal
import socket
import sys

LOCK_NAME = ".vastrid2_lock"
ROW_LOCK_NAME = ".vastrid2_rows_lock"
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# Set by a runner for the commands it starts, which then need no lock of their own.
HELD_VARIABLE = "VASTRID2_LOCK_HELD"


class Busy(Exception):
    """The folder (or a row of it) is in use; the message says by whom."""


def _holder(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            words = text.read().split()
    except OSError:
        return None, None
    if len(words) >= 2 and words[0].isdigit():
        return int(words[0]), words[1]
    return None, None


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


class FolderLock:
    """The lock of an output folder, held until the process ends (or release())."""

    def __init__(self, folder, shared=False):
        self.folder = folder
        self.path = os.path.join(folder, LOCK_NAME)
        self.shared = shared
        self.fd = None
        self.rows_fd = None

    def acquire(self):
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o644)
        mode = fcntl.LOCK_SH if self.shared else fcntl.LOCK_EX
        try:
            fcntl.flock(fd, mode | fcntl.LOCK_NB)
        except BlockingIOError:
            message = self._busy_message(fd)
            os.close(fd)
            raise Busy(message)
        self.fd = fd
        if self.shared:
            return None
        # The PID of an earlier holder that has ended: worth a word, as its
        # rows may have stopped midway (they run again).
        note = None
        pid, host = _holder(self.path)
        if pid is not None and host == socket.gethostname() and pid != os.getpid() \
                and not _alive(pid):
            note = (f"the runner with PID {pid} ended without releasing '{self.folder}': "
                    f"its lock is taken over")
        os.ftruncate(fd, 0)
        os.pwrite(fd, f"{os.getpid()} {socket.gethostname()}\n".encode(), 0)
        return note

    def _busy_message(self, fd):
        # Held exclusively if even a shared hold fails; else by array tasks.
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            fcntl.flock(fd, fcntl.LOCK_UN)
            return (f"'{self.folder}' is in use by the tasks of a job array (or rows run "
                    f"one at a time): wait until they end")
        except BlockingIOError:
            pass
        pid, host = _holder(self.path)
        if pid is None:
            return f"'{self.folder}' is in use by another runner: wait until it ends"
        return (f"'{self.folder}' is in use by the runner with PID {pid} on {host}: wait "
                f"until it ends, or stop it (kill {pid}) and start again to resume")

    def lock_row(self, row):
        """A lock on one row (a byte of the row lock file), for array tasks
        that share the folder; Busy when another task runs the row."""
        if self.rows_fd is None:
            self.rows_fd = os.open(os.path.join(self.folder, ROW_LOCK_NAME),
                                   os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.lockf(self.rows_fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, row)
        except OSError:
            raise Busy(f"row {row} of '{self.folder}' is being run by another task")

    def unlock_row(self, row):
        fcntl.lockf(self.rows_fd, fcntl.LOCK_UN, 1, row)

    def release(self):
        if self.fd is not None:
            if not self.shared:
                os.ftruncate(self.fd, 0)
            os.close(self.fd)
            self.fd = None


def lock_held_by_parent():
    return os.environ.get(HELD_VARIABLE) == "1"


# --- Child processes ----------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _child_setup(parent):
    """In the child before exec: a process group of its own (so that a stop
    reaches what it starts), and killed should this runner die, even by kill -9."""
    os.setpgid(0, 0)
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:
        os._exit(137)


class Children:
    """The running children; a stop signal terminates all of them (and what
    they started), and no child starts after it."""

    def __init__(self):
        self.running = {}  # pid -> (Popen, item)
        self.stopped_by = None

    def install(self):
        for number in STOP_SIGNALS:
            signal.signal(number, self._stop)

    def _stop(self, number, _frame):
        if self.stopped_by is None:
            self.stopped_by = number
        for pid in list(self.running):
            try:
                os.killpg(pid, signal.SIGTERM)
            except OSError:
                pass

    def start(self, item, arguments, **options):
        import subprocess
        parent = os.getpid()
        child = subprocess.Popen(arguments, preexec_fn=lambda: _child_setup(parent),
                                 stdin=subprocess.DEVNULL, **options)
        self.running[child.pid] = (child, item)
        if self.stopped_by is not None:
            self._stop(self.stopped_by, None)
        return child

    def wait_any(self):
        """(item, exit status) of the next child to end; a child ended by a
        signal gives a negative status, as subprocess does."""
        while True:
            pid, status = os.waitpid(-1, 0)
            if pid in self.running:
                child, item = self.running.pop(pid)
                child.returncode = os.waitstatus_to_exitcode(status)
                return item, child.returncode

    def run(self, item, arguments, **options):
        """One child, waited for (a stop signal ends it too)."""
        self.start(item, arguments, **options)
        while True:
            ended, status = self.wait_any()
            if ended == item:
                return status


def signal_name(number):
    return signal.Signals(number).name


def run_pool(children, items, jobs, start, finish):
    """start(item) starts a child (via children.start) or returns False when
    there is nothing to run; finish(item, status) follows its end. Stops
    starting children after a stop signal."""
    pending = iter(items)
    while children.stopped_by is None:
        while len(children.running) < jobs and children.stopped_by is None:
            item = next(pending, None)
            if item is None:
                break
            start(item)
        if not children.running:
            break
        item, status = children.wait_any()
        finish(item, status)
    while children.running:
        item, status = children.wait_any()
        finish(item, status)


# --- Command line: a locked pool of commands ----------------------------------

def main(argv):
    import argparse
    if "--" not in argv or ":::" not in argv:
        print("usage: run_control.py pool DIR -j JOBS -- COMMAND ... ::: ITEM ...",
              file=sys.stderr)
        return 1
    options, rest = argv[:argv.index("--")], argv[argv.index("--") + 1:]
    command, items = rest[:rest.index(":::")], rest[rest.index(":::") + 1:]
    parser = argparse.ArgumentParser(prog="run_control.py")
    parser.add_argument("action", choices=["pool"])
    parser.add_argument("folder")
    parser.add_argument("-j", dest="jobs", type=int, default=1)
    parser.add_argument("--name", default="run_control.py")
    parser.add_argument("--stop-with-parent", action="store_true")
    args = parser.parse_args(options)
    if args.stop_with_parent:
        # Stopped (and so stopping its children) when the script that
        # started it ends, even by kill -9.
        parent = os.getppid()
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        if os.getppid() != parent:
            return 128 + signal.SIGTERM
    children = Children()
    children.install()
    lock = FolderLock(args.folder)
    try:
        note = lock.acquire()
    except Busy as busy:
        print(f"{args.name}: {busy}", file=sys.stderr)
        return 1
    if note:
        print(f"{args.name}: {note}", file=sys.stderr)
    environment = dict(os.environ, **{HELD_VARIABLE: "1"})
    failed = [0]

    def start(item):
        children.start(item, [item if word == "{}" else word for word in command],
                       env=environment)

    def finish(item, status):
        if children.stopped_by is None or status >= 0:
            failed[0] += status != 0
    run_pool(children, items, max(args.jobs, 1), start, finish)
    lock.release()
    if children.stopped_by is not None:
        print(f"{args.name}: stopped by {signal_name(children.stopped_by)}: what did not "
              f"finish runs again when you start the same command", file=sys.stderr)
        return 128 + children.stopped_by
    return 1 if failed[0] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
