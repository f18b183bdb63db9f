"""The exec wrapper that puts resource limits on a bot before it starts.

    python -I -S exec_with_limits.py ADDRESS_SPACE_BYTES CPU_SECONDS EXTRA_PROCESSES -- PROGRAM ARG...

It sets the limits on itself and replaces itself with the bot (`execvp`), so
the bot starts with them and nothing of the wrapper stays behind. The runner
starts it instead of using `preexec_fn`, which is unsafe in a process with
threads. It imports only `os`, `resource` and `sys`, and runs with `-I -S`
(no site packages, no environment variables, no current directory on the
path), so it costs little and reads nothing of the bot's directory.

A limit of 0 leaves that resource as it is; the address space is left
alone too when AddressSanitizer is preloaded (the sanitized test run). The number of processes is a
per-user limit on Linux (all processes and threads of the user count, and
root is exempt), so the wrapper allows the user's current count plus
EXTRA_PROCESSES.

The bot is also bound to the runner's life (the kernel kills it when the
thread that started it ends), so that a runner killed outright, a tournament
worker say, cannot leave a bot behind that ignores the end of its input.
"""

import os
import resource
import sys


def _user_tasks(uid: int) -> int:
    """Processes and threads of the real user `uid` now, from /proc."""
    total = 0
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/status", "rb") as status:
                fields = dict(line.split(b":", 1) for line in status if b":" in line)
        except OSError:
            continue  # it ended while we looked
        if int(fields.get(b"Uid", b"-1 0").split()[0]) == uid:
            total += int(fields.get(b"Threads", b"1"))
    return total


def _lower(kind: int, value: int) -> None:
    soft, hard = resource.getrlimit(kind)
    if hard != resource.RLIM_INFINITY:
        value = min(value, hard)
    resource.setrlimit(kind, (value, hard))


def die_with_parent(parent_pid: int | None = None) -> None:
    """Asks the kernel to kill this process when the thread that started it
    ends (Linux), and exits at once if that happened already: its parent is
    no longer `parent_pid`, or (not given) it is init. The one home of this
    binding: the tournament's and the arena's workers import it from here."""
    try:
        import ctypes

        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, 9, 0, 0, 0)  # PR_SET_PDEATHSIG, SIGKILL
    except (OSError, AttributeError):
        return  # not Linux: the parent's own clean-up has to do
    orphaned = os.getppid() == 1 if parent_pid is None else os.getppid() != parent_pid
    if orphaned:
        os._exit(1)


def main(argv: list[str]) -> None:
    if len(argv) < 5 or argv[3] != "--":
        sys.stderr.write("usage: exec_with_limits.py ADDRESS_SPACE CPU_SECONDS EXTRA_PROCESSES -- PROGRAM ARG...\n")
        raise SystemExit(127)
    address_space, cpu_seconds, extra_processes = (int(value) for value in argv[:3])
    program = argv[4:]
    # AddressSanitizer reserves terabytes of address space for its shadow
    # memory, so an address-space limit would kill every sanitized bot.
    if address_space > 0 and "asan" not in os.environ.get("LD_PRELOAD", ""):
        _lower(resource.RLIMIT_AS, address_space)
    if cpu_seconds > 0:
        _lower(resource.RLIMIT_CPU, cpu_seconds)
    if extra_processes > 0 and os.getuid() != 0 and os.path.isdir("/proc"):
        _lower(resource.RLIMIT_NPROC, _user_tasks(os.getuid()) + extra_processes)
    die_with_parent()
    try:
        os.execvp(program[0], program)
    except OSError as failure:
        sys.stderr.write(f"cannot start {program[0]}: {failure.strerror}\n")
        raise SystemExit(127)


if __name__ == "__main__":
    main(sys.argv[1:])
