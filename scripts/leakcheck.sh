#!/bin/sh
# Leak check of the module on one complete game (scripts/leakcheck_game.py).
#
#   scripts/leakcheck.sh lsan       the AddressSanitizer build in build/sanitize
#                                   (made by `make sanitize`, with the toolkit
#                                   package and its private module in
#                                   build/sanitize/tarvik), LeakSanitizer at exit
#   scripts/leakcheck.sh valgrind   the module installed in .venv, under memcheck
#
# The interpreter itself leaves blocks unreachable at exit, and every stack
# passes through it, so a suppression of the interpreter would hide our leaks
# too. Instead each leak record is attributed by its frames: one with a frame
# in tarvik_ai*.so or _native*.so (or in our sources) is ours and fails the check; the others
# are counted and ignored. PYTHONMALLOC=malloc makes every Python object a
# malloc block, so a leaked reference shows as well as a leaked C++ object.
# TARVIK_MODULE_DIR points at another build of the module.
set -eu
cd "$(dirname "$0")/.."
MODE=${1:-lsan}
PY=.venv/bin/python
MAP=${TARVIK_LEAK_MAP:-maps/demo.map}
LOG=$(mktemp -d "${TMPDIR:-/tmp}/tarvik-leakcheck.XXXXXX")
trap 'rm -rf "$LOG"' EXIT
CXX=${CXX:-g++}

# Leaks make the process exit non-zero at its very end; what tells that the
# workload itself ran through is its closing line.
set +e
case "$MODE" in
lsan)
    MODULE_DIR=${TARVIK_MODULE_DIR:-build/sanitize}
    ls "$MODULE_DIR"/tarvik_ai*.so >/dev/null
    # The interpreter is not instrumented: preload the runtime (and libstdc++,
    # so that it finds the real exception functions), unwind with debug info
    # since the interpreter's frames have no frame pointers.
    LD_PRELOAD="$($CXX -print-file-name=libasan.so) $($CXX -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=60:log_path="$LOG/report" \
    PYTHONMALLOC=malloc PYTHONPATH="$MODULE_DIR" \
        "$PY" scripts/leakcheck_game.py "$MAP" >"$LOG/out"
    ;;
valgrind)
    MODULE_DIR=${TARVIK_MODULE_DIR:-}
    PYTHONMALLOC=malloc PYTHONPATH="$MODULE_DIR" \
        valgrind --quiet --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        --num-callers=60 --log-file="$LOG/report" \
        "$PY" scripts/leakcheck_game.py "$MAP" >"$LOG/out"
    ;;
*)
    echo "usage: $0 [lsan|valgrind]" >&2
    exit 2
    ;;
esac
STATUS=$?
set -e
if ! grep -q "^leakcheck workload:" "$LOG/out"; then
    echo "leakcheck ($MODE): the workload did not finish (exit status $STATUS)" >&2
    cat "$LOG"/report* >&2 2>/dev/null || true
    exit 1
fi

# One record per leak (LeakSanitizer: "Direct/Indirect leak of"; valgrind: a
# loss record) or memory error; ours when a frame is in our module or sources.
"$PY" - "$MODE" "$LOG" <<'PYEOF'
import pathlib
import re
import sys

mode, folder = sys.argv[1], pathlib.Path(sys.argv[2])
# LeakSanitizer appends the process id to the name, and writes nothing when clean.
text = "".join(p.read_text(encoding="utf-8", errors="replace") for p in sorted(folder.glob("report*")))
ours = re.compile(r"tarvik_ai[^\s/]*\.so|_native[^\s/]*\.so|tarvik::|/src/(engine|binding|native|pyglue)/")
if mode == "lsan":
    records = re.split(r"\n(?=(?:Direct|Indirect) leak of )", text)
    leaks = [r for r in records if re.match(r"(Direct|Indirect) leak of ", r)]
    errors = re.findall(r"ERROR: AddressSanitizer: (?!.*leaks).*", text)
else:
    lines = [re.sub(r"^==\d+== ?", "", l) for l in text.splitlines()]
    records = "\n".join(lines).split("\n\n")
    leaks = [r for r in records if "are definitely lost" in r]
    errors = [r for r in records if r.startswith(("Invalid ", "Conditional jump", "Use of uninitialised",
                                                  "Mismatched free", "Syscall param"))]
mine = [r for r in leaks + errors if ours.search(r)]
print(f"leakcheck ({mode}): {len(leaks)} leak records, {len(errors)} memory errors; "
      f"{len(mine)} from our modules")
for r in mine:
    print(r.strip(), end="\n\n")
sys.exit(1 if mine else 0)
PYEOF
