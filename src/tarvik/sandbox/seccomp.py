"""The system-call filter of a sandbox: a classic-BPF allow list, one per
kind of sandbox.

bwrap installs it (`--seccomp FD`) just before it starts the sandbox's
program, with no new privileges, so nothing in the sandbox can drop or widen
it. A call is allowed only when it is on the list of its kind; every other
call fails with EPERM, those the kernel adds next included. The lists hold
what the five starter kits' runtimes and toolchains call (CPython, g++,
rustc and cargo, javac and java, node), recorded with strace over their
builds and matches, and the calls of the same families that the same
programs make on paths a short match does not take (errors, signals,
timers, another way to wait):

- `run`: a package's program at play;
- `build`: a package's build (the toolchains): `run`'s calls, and the
  owners and extended attributes that copying files reads or sets;
- `local`: the user's own command, which may be anything `build` runs.

Calls that reach beyond the seat or into the kernel's rarely exercised
corners are on no list: tracing and reading other processes (`ptrace`,
`process_vm_readv`, `kcmp`, `pidfd_getfd`, `process_madvise`), the keyrings,
BPF and perf events, `userfaultfd`, modules and kexec, mounts and
namespaces, swap, reboot, the clocks, `modify_ldt`, `iopl`, and more.

Two calls fail with ENOSYS instead, as on a kernel without them, so that
the runtimes that try them fall back: `clone3` (glibc then uses `clone`,
whose flags the sandbox's own walls bound) and io_uring (libuv, in Node,
then uses threads). `personality` is allowed only to query or to set the
default (turning off address randomisation, say, is refused). A call made
under another architecture's numbering (32-bit calls on a 64-bit kernel,
x32) kills the process: the lists are written for the native numbering.

Only x86-64 and AArch64 have tables (`syscalls`); elsewhere bots run
without a filter (`program()` is None) and the other walls of the sandbox
still stand.
"""

from __future__ import annotations

import errno
import platform
import struct

from tarvik.sandbox.syscalls import AARCH64, X86_64

KINDS = ("run", "build", "local")

# A package's program at play, by family. Calls that exist on one architecture
# only (`open`, `fork`, `arch_prctl`...) are left out of the other's filter.
_RUN = frozenset("""
    read write readv writev pread64 pwrite64 preadv pwritev preadv2 pwritev2 lseek sendfile copy_file_range
    splice tee
    open openat openat2 creat close close_range dup dup2 dup3 fcntl flock ioctl pipe pipe2
    stat fstat lstat newfstatat statx statfs fstatfs access faccessat faccessat2 readlink readlinkat
    getdents getdents64
    getcwd chdir fchdir mkdir mkdirat rmdir unlink unlinkat rename renameat renameat2 link linkat symlink
    symlinkat chmod fchmod fchmodat truncate ftruncate fallocate fsync fdatasync fadvise64 utime utimes
    futimesat utimensat umask memfd_create inotify_init1 inotify_add_watch inotify_rm_watch
    brk mmap munmap mprotect mremap madvise msync mincore membarrier pkey_alloc pkey_free pkey_mprotect
    get_mempolicy
    clone vfork fork execve execveat exit exit_group wait4 waitid kill tkill tgkill
    set_tid_address set_robust_list get_robust_list rseq arch_prctl prctl
    getpid getppid gettid getpgid getpgrp getsid setpgid setsid getuid geteuid getgid getegid getgroups
    getresuid getresgid capget uname sysinfo getrlimit setrlimit prlimit64 getrusage times getpriority getcpu
    sched_yield sched_getaffinity sched_getparam sched_getscheduler sched_get_priority_max
    sched_get_priority_min
    rt_sigaction rt_sigprocmask rt_sigreturn rt_sigsuspend rt_sigpending rt_sigtimedwait rt_sigqueueinfo
    rt_tgsigqueueinfo sigaltstack pause alarm setitimer getitimer restart_syscall signalfd signalfd4
    clock_gettime clock_getres clock_nanosleep nanosleep gettimeofday time
    timer_create timer_settime timer_gettime timer_getoverrun timer_delete
    timerfd_create timerfd_settime timerfd_gettime
    poll ppoll select pselect6 epoll_create epoll_create1 epoll_ctl epoll_wait epoll_pwait epoll_pwait2
    eventfd eventfd2 futex getrandom pidfd_open pidfd_send_signal
    socket socketpair connect bind listen accept accept4 getsockname getpeername setsockopt getsockopt
    sendto recvfrom sendmsg recvmsg sendmmsg recvmmsg shutdown
""".split())
_BUILD = _RUN | frozenset("""
    chown fchown lchown fchownat getxattr lgetxattr fgetxattr listxattr llistxattr flistxattr sync_file_range
""".split())
ALLOWED = {"run": _RUN, "build": _BUILD, "local": _BUILD}
# Refused with ENOSYS, so that callers fall back; every other call off the list fails with EPERM.
_ENOSYS = ("clone3", "io_uring_setup", "io_uring_enter", "io_uring_register")
# Refused as on a filesystem without extended attributes (EOPNOTSUPP), so that
# a copy that keeps its modes (`cp --preserve=mode`) falls back to chmod.
_EOPNOTSUPP = ("setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr")

# Classic BPF (linux/filter.h, linux/bpf_common.h) and seccomp (linux/seccomp.h).
_LD_W_ABS = 0x20
_JEQ_K = 0x15
_JGE_K = 0x35
_RET_K = 0x06
_RET_KILL_PROCESS = 0x80000000
_RET_ERRNO = 0x00050000
_RET_ALLOW = 0x7FFF0000
# Offsets in struct seccomp_data: nr, arch, then the arguments (low word first on little-endian).
_NR, _ARCH, _ARG0_LOW = 0, 4, 16
_X32_BIT = 0x40000000
_PERSONALITY_QUERY = 0xFFFFFFFF
_PER_LINUX = 0


class _Arch:
    def __init__(self, audit: int, numbers: dict[str, int], x32: bool) -> None:
        self.audit, self.numbers, self.x32 = audit, numbers, x32


# AUDIT_ARCH_* from linux/audit.h.
ARCHES = {
    "x86_64": _Arch(0xC000003E, X86_64, x32=True),
    "aarch64": _Arch(0xC00000B7, AARCH64, x32=False),
}


def allowed_calls(kind: str = "local", machine: str | None = None) -> dict[str, int]:
    """The calls `kind`'s filter allows here, by name with their numbers
    (empty: no filter on this machine)."""
    arch = ARCHES.get(machine or platform.machine())
    if arch is None:
        return {}
    return {name: number for name, number in arch.numbers.items() if name in ALLOWED[kind]}


def program(kind: str = "local", machine: str | None = None) -> bytes | None:
    """The compiled filter of `kind` (an array of `struct sock_filter`) for
    this machine, or None where there is no table."""
    if kind not in ALLOWED:
        raise ValueError(f"no system-call filter for a sandbox of kind {kind!r}")
    arch = ARCHES.get(machine or platform.machine())
    return None if arch is None else _assemble(_instructions(arch, allowed_calls(kind, machine)))


def _instructions(arch: _Arch, allowed: dict[str, int]) -> list[tuple]:
    """(code, jump if true, jump if false, k), with a label in front where
    one is jumped to: jumps name a label or are counts of instructions. Each
    allowed call returns right after its test, so that no jump is long
    (classic BPF jumps at most 255 instructions ahead); the kernel caches
    the answer for the calls whose answer depends on the number alone."""
    code: list[tuple] = [
        (_LD_W_ABS, 0, 0, _ARCH),
        (_JEQ_K, 1, 0, arch.audit),
        (_RET_K, 0, 0, _RET_KILL_PROCESS),
        (_LD_W_ABS, 0, 0, _NR),
    ]
    if arch.x32:
        code += [(_JGE_K, 0, 1, _X32_BIT), (_RET_K, 0, 0, _RET_KILL_PROCESS)]
    for number in sorted(allowed.values()):
        code += [(_JEQ_K, 0, 1, number), (_RET_K, 0, 0, _RET_ALLOW)]
    for name in _ENOSYS:
        code.append((_JEQ_K, "enosys", 0, arch.numbers[name]))
    for name in _EOPNOTSUPP:
        code.append((_JEQ_K, "eopnotsupp", 0, arch.numbers[name]))
    code += [
        (_JEQ_K, 0, "eperm", arch.numbers["personality"]),
        (_LD_W_ABS, 0, 0, _ARG0_LOW),
        (_JEQ_K, "allow", 0, _PER_LINUX),
        (_JEQ_K, "allow", "eperm", _PERSONALITY_QUERY),
        ("allow", _RET_K, 0, 0, _RET_ALLOW),
        ("enosys", _RET_K, 0, 0, _RET_ERRNO | errno.ENOSYS),
        ("eopnotsupp", _RET_K, 0, 0, _RET_ERRNO | errno.EOPNOTSUPP),
        ("eperm", _RET_K, 0, 0, _RET_ERRNO | errno.EPERM),
    ]
    return code


def _assemble(code: list[tuple]) -> bytes:
    labels: dict[str, int] = {}
    plain = []
    for index, instruction in enumerate(code):
        if isinstance(instruction[0], str):
            labels[instruction[0]] = index
            instruction = instruction[1:]
        plain.append(instruction)
    out = bytearray()
    for index, (op, true, false, k) in enumerate(plain):
        out += struct.pack("=HBBI", op, _offset(true, index, labels), _offset(false, index, labels), k)
    return bytes(out)


def _offset(jump: object, index: int, labels: dict[str, int]) -> int:
    if isinstance(jump, str):
        distance = labels[jump] - index - 1
        assert 0 <= distance < 256, "classic BPF jumps are forward and short"
        return distance
    assert isinstance(jump, int)
    return jump
