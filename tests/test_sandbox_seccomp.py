"""The system-call filter: its numbers are the kernel's, its lists hold
nothing that reaches beyond a seat, and what it lets through or refuses
besides the hostile suite's calls."""

from __future__ import annotations

import dataclasses
import os
import re

import pytest

from sandboxkit import needs_sandbox
from tarvik.sandbox import policy, run, seccomp
from tarvik.sandbox.jail import confined

HEADERS = {"x86_64": "/usr/include/x86_64-linux-gnu/asm/unistd_64.h", "aarch64": "/usr/include/asm-generic/unistd.h"}
# Never on any list: tracing or reading other processes, the kernel's keyrings and
# its rarely exercised corners, mounts and namespaces, the machine's clocks and power.
NEVER = {"ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_getfd", "process_madvise", "keyctl",
         "add_key", "request_key", "bpf", "perf_event_open", "userfaultfd", "fanotify_init", "kexec_load",
         "init_module", "finit_module", "delete_module", "mount", "umount2", "pivot_root", "chroot", "open_tree",
         "move_mount", "fsopen", "fsmount", "unshare", "setns", "swapon", "reboot", "acct", "syslog",
         "settimeofday", "clock_settime", "adjtimex", "modify_ldt", "iopl", "ioperm", "personality", "clone3",
         "io_uring_setup", "seccomp", "sync", "syncfs"}


def kernel_numbers(header: str) -> dict[str, int]:
    with open(header) as text:
        source = text.read()
    numbers = {name: int(number) for name, number in re.findall(r"#define __NR(?:3264)?_(\w+)\s+(\d+)", source)}
    # asm-generic numbers some calls once for both widths; the 64-bit names are aliases.
    for alias, target in re.findall(r"#define __NR_(\w+)\s+__NR3264_(\w+)", source):
        if target in numbers and (not alias.endswith("64") or alias == "fadvise64"):
            numbers.setdefault(alias, numbers[target])
    return numbers


@pytest.mark.parametrize("machine", sorted(HEADERS))
def test_the_filters_numbers_are_the_kernel_headers_numbers(machine):
    if not os.path.exists(HEADERS[machine]):
        pytest.skip(f"no {HEADERS[machine]}")
    numbers = kernel_numbers(HEADERS[machine])
    table = seccomp.ARCHES[machine].numbers
    assert table == {name: numbers[name] for name in table}


@pytest.mark.parametrize("machine", sorted(HEADERS))
@pytest.mark.parametrize("kind", seccomp.KINDS)
def test_no_list_holds_a_call_that_reaches_beyond_the_seat(kind, machine):
    allowed = seccomp.allowed_calls(kind, machine)
    assert allowed and not NEVER & set(allowed)
    # What runs at play is what builds, less what only copying files needs.
    assert set(seccomp.allowed_calls("run", machine)) <= set(allowed)


# io_uring and clone3 fail as on a kernel without them (runtimes fall back); personality may
# be asked, not changed; the calls a bot could use to read or compare other processes are
# refused; extended attributes cannot be set, as on a filesystem without them (copies that
# keep modes fall back to chmod). Numbers that are the same on both architectures, but kcmp and modify_ldt.
PROBE = """
import ctypes, errno, platform
libc = ctypes.CDLL(None, use_errno=True)
kcmp = {"x86_64": 312, "aarch64": 272}[platform.machine()]
calls = [("io_uring_setup", lambda: libc.syscall(425, 1, None)),
         ("clone3", lambda: libc.syscall(435, None, 0)),
         ("personality query", lambda: libc.personality(0xffffffff)),
         ("personality default", lambda: libc.personality(0)),
         ("personality change", lambda: libc.personality(0x0040000)),
         ("kcmp", lambda: libc.syscall(kcmp, 1, 1, 0, 0, 0)),
         ("pidfd_getfd", lambda: libc.syscall(438, 0, 0, 0)),
         ("process_madvise", lambda: libc.syscall(440, 0, None, 0, 0, 0)),
         ("fsetxattr", lambda: libc.fsetxattr(0, b"user.x", b"1", 1, 0))]
if platform.machine() == "x86_64":
    calls.append(("modify_ldt", lambda: libc.syscall(154, 0, None, 0)))
for name, call in calls:
    ctypes.set_errno(0)
    result = call()
    print(name, "ok" if result != -1 else errno.errorcode[ctypes.get_errno()])
"""
REFUSED = ["io_uring_setup ENOSYS", "clone3 ENOSYS", "personality query ok", "personality default ok",
           "personality change EPERM", "kcmp EPERM", "pidfd_getfd EPERM", "process_madvise EPERM", "fsetxattr ENOTSUP"]


@needs_sandbox
@pytest.mark.parametrize("kind", seccomp.KINDS)
def test_what_the_filter_lets_through_and_how_it_refuses(kind):
    if seccomp.program() is None:
        pytest.skip("no filter for this machine")
    profiled = dataclasses.replace(policy.local(["/usr/bin/python3", "-c", PROBE]), seccomp=kind)
    ran = run(confined(profiled), timeout=60, text=True)
    assert ran.returncode == 0, ran.stderr
    expected = REFUSED + (["modify_ldt EPERM"] if os.uname().machine == "x86_64" else [])
    assert ran.stdout.splitlines() == expected
