"""The system-call filter: its numbers are the kernel's, and what it lets
through or refuses besides the hostile suite's calls."""

from __future__ import annotations

import os
import re

import pytest

from sandboxkit import needs_sandbox
from tarvik.sandbox import confine, run, seccomp

HEADERS = {"x86_64": "/usr/include/x86_64-linux-gnu/asm/unistd_64.h", "aarch64": "/usr/include/asm-generic/unistd.h"}


@pytest.mark.parametrize("machine", sorted(HEADERS))
def test_the_denied_numbers_are_the_kernel_headers_numbers(machine):
    if not os.path.exists(HEADERS[machine]):
        pytest.skip(f"no {HEADERS[machine]}")
    with open(HEADERS[machine]) as header:
        numbers = {name: int(number) for name, number in
                   re.findall(r"#define __NR(?:3264)?_(\w+)\s+(\d+)", header.read())}
    denied = seccomp.denied_calls(machine)
    assert denied == {name: numbers[name] for name in denied}
    assert seccomp.ARCHES[machine].personality == numbers["personality"]


# io_uring fails as on a kernel without it (runtimes fall back); personality may be asked, not changed.
# io_uring_setup is 425 on every architecture.
PROBE = """
import ctypes, errno
libc = ctypes.CDLL(None, use_errno=True)
for name, call in (("io_uring_setup", lambda: libc.syscall(425, 1, None)),
                   ("personality query", lambda: libc.personality(0xffffffff)),
                   ("personality default", lambda: libc.personality(0)),
                   ("personality change", lambda: libc.personality(0x0040000))):
    ctypes.set_errno(0)
    result = call()
    print(name, "ok" if result != -1 else errno.errorcode[ctypes.get_errno()])
"""


@needs_sandbox
def test_what_the_filter_lets_through_and_how_it_refuses():
    if seccomp.program() is None:
        pytest.skip("no filter for this machine")
    ran = run(confine(["/usr/bin/python3", "-c", PROBE]), timeout=60, text=True)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.splitlines() == ["io_uring_setup ENOSYS", "personality query ok", "personality default ok",
                                       "personality change EPERM"]
