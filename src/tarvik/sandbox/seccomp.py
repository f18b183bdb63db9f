"""The system-call filter of a sandboxed bot: a short classic-BPF deny list.

bwrap installs it (`--seccomp FD`) just before it starts the bot, with no
new privileges, so nothing in the sandbox can drop or widen it. Everything
is allowed except calls a bot has no use for that reach beyond its seat or
into the kernel's rarely exercised corners: tracing and reading other
processes, the kernel keyrings, BPF and perf events, loading modules or
kernels, mounting and namespaces, swap, reboot, the clocks, io_uring.

Denied calls fail with EPERM, except io_uring's, which fail with ENOSYS as on
a kernel without it, so that runtimes that try it (libuv, in Node) fall back
to threads. `personality` is allowed only to query or to set the default
(turning off address randomisation, say, is refused). A call made under
another architecture's numbering (32-bit calls on a 64-bit kernel, x32)
kills the process: the deny list is written for the native numbering only.

Only x86-64 and AArch64 have tables; elsewhere bots run without a filter
(`program()` is None) and the other walls of the sandbox still stand.
"""

from __future__ import annotations

import errno
import platform
import struct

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

# The calls that fail with ENOSYS; every other denied call fails with EPERM.
_ENOSYS = frozenset({"io_uring_setup", "io_uring_enter", "io_uring_register"})

_X86_64 = {
    "ptrace": 101, "process_vm_readv": 310, "process_vm_writev": 311, "kcmp": 312,
    "keyctl": 250, "add_key": 248, "request_key": 249,
    "bpf": 321, "perf_event_open": 298, "userfaultfd": 323, "fanotify_init": 300, "lookup_dcookie": 212,
    "kexec_load": 246, "kexec_file_load": 320, "init_module": 175, "finit_module": 313, "delete_module": 176,
    "mount": 165, "umount2": 166, "pivot_root": 155, "chroot": 161, "open_tree": 428, "move_mount": 429,
    "fsopen": 430, "fsconfig": 431, "fsmount": 432, "fspick": 433, "mount_setattr": 442,
    "open_by_handle_at": 304, "unshare": 272, "setns": 308,
    "swapon": 167, "swapoff": 168, "reboot": 169, "acct": 163, "quotactl": 179, "syslog": 103, "vhangup": 153,
    "settimeofday": 164, "clock_settime": 227, "adjtimex": 159, "clock_adjtime": 305, "iopl": 172, "ioperm": 173,
    "io_uring_setup": 425, "io_uring_enter": 426, "io_uring_register": 427,
}
_AARCH64 = {
    "ptrace": 117, "process_vm_readv": 270, "process_vm_writev": 271, "kcmp": 272,
    "keyctl": 219, "add_key": 217, "request_key": 218,
    "bpf": 280, "perf_event_open": 241, "userfaultfd": 282, "fanotify_init": 262, "lookup_dcookie": 18,
    "kexec_load": 104, "kexec_file_load": 294, "init_module": 105, "finit_module": 273, "delete_module": 106,
    "mount": 40, "umount2": 39, "pivot_root": 41, "chroot": 51, "open_tree": 428, "move_mount": 429,
    "fsopen": 430, "fsconfig": 431, "fsmount": 432, "fspick": 433, "mount_setattr": 442,
    "open_by_handle_at": 265, "unshare": 97, "setns": 268,
    "swapon": 224, "swapoff": 225, "reboot": 142, "acct": 89, "quotactl": 60, "syslog": 116, "vhangup": 58,
    "settimeofday": 170, "clock_settime": 112, "adjtimex": 171, "clock_adjtime": 266,
    "io_uring_setup": 425, "io_uring_enter": 426, "io_uring_register": 427,
}


class _Arch:
    def __init__(self, audit: int, denied: dict[str, int], personality: int, x32: bool) -> None:
        self.audit, self.denied, self.personality, self.x32 = audit, denied, personality, x32


# AUDIT_ARCH_* from linux/audit.h.
ARCHES = {
    "x86_64": _Arch(0xC000003E, _X86_64, 135, x32=True),
    "aarch64": _Arch(0xC00000B7, _AARCH64, 92, x32=False),
}


def denied_calls(machine: str | None = None) -> dict[str, int]:
    """The denied calls by name with their numbers here (empty: no filter)."""
    arch = ARCHES.get(machine or platform.machine())
    return dict(arch.denied) if arch else {}


def program(machine: str | None = None) -> bytes | None:
    """The compiled filter (an array of `struct sock_filter`) for this
    machine, or None where there is no table."""
    arch = ARCHES.get(machine or platform.machine())
    return None if arch is None else _assemble(_instructions(arch))


def _instructions(arch: _Arch) -> list[tuple]:
    """(code, jump if true, jump if false, k), with a label in front where
    one is jumped to: jumps name a label or are counts of instructions."""
    code: list[tuple] = [
        (_LD_W_ABS, 0, 0, _ARCH),
        (_JEQ_K, 1, 0, arch.audit),
        (_RET_K, 0, 0, _RET_KILL_PROCESS),
        (_LD_W_ABS, 0, 0, _NR),
    ]
    if arch.x32:
        code.append((_JGE_K, "kill", 0, _X32_BIT))
    for name, number in arch.denied.items():
        code.append((_JEQ_K, "enosys" if name in _ENOSYS else "eperm", 0, number))
    code += [
        (_JEQ_K, 0, "allow", arch.personality),
        (_LD_W_ABS, 0, 0, _ARG0_LOW),
        (_JEQ_K, "allow", 0, _PER_LINUX),
        (_JEQ_K, "allow", "eperm", _PERSONALITY_QUERY),
        ("allow", _RET_K, 0, 0, _RET_ALLOW),
        ("enosys", _RET_K, 0, 0, _RET_ERRNO | errno.ENOSYS),
        ("eperm", _RET_K, 0, 0, _RET_ERRNO | errno.EPERM),
        ("kill", _RET_K, 0, 0, _RET_KILL_PROCESS),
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
