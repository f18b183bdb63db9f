# Every target bootstraps .venv (with a Python 3.13 found by scripts/find_python.sh)
# and builds what it needs, so each one works from a fresh clone.
VENV    := .venv
PY      := $(VENV)/bin/python
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
# The interpreter is not instrumented: the sanitizer runtime is preloaded, and
# libstdc++ with it so that the runtime finds the real C++ exception functions.
ASAN_RT  = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libstdc++.so)
CXX     ?= g++

.PHONY: all demo test test-engine test-python sanitize bench install clean browser sandbox toolchains postgres users

all: install

$(VENV)/.ready: requirements-dev.txt scripts/find_python.sh
	@echo "== finding Python 3.13 (installed with apt-get when missing)"
	@./scripts/ensure_python.sh
	@echo "== creating $(VENV) and installing the build and test tools into it (a few minutes, only once)"
	$$(./scripts/find_python.sh) -m venv --clear $(VENV)
	$(PY) -m pip install -q --upgrade pip
	PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 $(PY) -m pip install -q -r requirements-dev.txt
	touch $@

# The package is built and installed again only when something it is built
# from changed; the build tree lives in build/<wheel tag> (see pyproject.toml),
# so a rebuild compiles only what changed.
SOURCES := $(shell find src stubs -type f -not -name '*.pyc' 2>/dev/null) CMakeLists.txt pyproject.toml
$(VENV)/.installed: $(VENV)/.ready $(SOURCES)
	@echo "== building the engine and installing the package into $(VENV) (a minute or two after a change)"
	$(PY) -m pip install -q --no-build-isolation --no-deps .
	touch $@

# The default commands (play --sandbox on, bot check, arena serve) need the sandbox.
install: $(VENV)/.installed sandbox

# A real match, worth watching: the starter bots as programs on the 4-player
# map shipped with the package; `hunter` razes both hills of `random`
# (turns 41 and 73) and wins at turn 74, when no one can catch up any more.
DEMO_MAP  := src/tarvik/data/demo4.map
DEMO_BOTS := greedy hunter random greedy
demo: install
	@mkdir -p replays
	@echo "== playing the demo match: $(DEMO_BOTS), each a program of its own"
	$(PY) -m tarvik play $(foreach bot,$(DEMO_BOTS),"$(PY) -m tarvik.bots.$(bot)") --map $(DEMO_MAP) \
	    --seed 7 --max-turns 300 --watch --watch-every 3 --watch-delay 200 \
	    --replay replays/demo.json --record replays/demo-record.json --log-dir replays/logs --view

test: install test-engine test-python

test-engine: $(VENV)/.ready
	$(VENV)/bin/cmake -S . -B build/engine-tests -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DTARVIK_MODULE=OFF -DTARVIK_ENGINE_TESTS=ON -DTARVIK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	$(VENV)/bin/cmake --build build/engine-tests -j $(JOBS)
	PYTHON=$(abspath $(PY)) ./build/engine-tests/engine_tests

test-python: install browser sandbox toolchains postgres users
	$(PY) -m pytest -q tests

# The viewer's browser tests need Debian's chromium (Playwright drives it; it
# never downloads a browser of its own).
browser:
	@./scripts/ensure_browser.sh

# Bot programs run in a bubblewrap sandbox (Debian's bubblewrap).
sandbox:
	@./scripts/ensure_sandbox.sh

# The starter kits are built and played with Debian's g++, cargo, JDK and Node.
toolchains:
	@./scripts/ensure_toolchains.sh

# The arena's tests start a PostgreSQL server of their own (Debian's postgresql).
postgres:
	@./scripts/ensure_postgres.sh

# The ordinary user the tests run PostgreSQL and the unprivileged sandbox as
# (its name lives in tests/unprivileged.py, which makes it too when missing).
users: $(VENV)/.ready
	@cd tests && ../$(PY) -c "import unprivileged; unprivileged.user()"

# The modules built with AddressSanitizer + UndefinedBehaviorSanitizer, the whole
# suite run against them with the sanitizer runtime preloaded into the interpreter,
# then LeakSanitizer on one complete game (scripts/leakcheck.sh).
# build/sanitize/tarvik is the toolkit package with the sanitized private
# module tarvik._native in it (laid out by CMake): first on PYTHONPATH, it shadows the
# installed package.
sanitize: $(VENV)/.ready
	$(VENV)/bin/cmake -S . -B build/sanitize -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DTARVIK_SANITIZE=ON -DTARVIK_WERROR=ON -DTARVIK_ENGINE_TESTS=ON -DCMAKE_BUILD_TYPE=Debug \
	    -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	$(VENV)/bin/cmake --build build/sanitize -j $(JOBS)
	PYTHON=$(abspath $(PY)) ./build/sanitize/engine_tests
	LD_PRELOAD="$(ASAN_RT)" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    TARVIK_SANITIZED=1 PYTHONPATH=build/sanitize $(PY) -m pytest -q -p no:cacheprovider tests
	CXX="$(CXX)" ./scripts/leakcheck.sh lsan

bench: install browser sandbox
	$(PY) benchmarks/turns.py
	$(PY) benchmarks/replay_writer.py
	$(PY) benchmarks/runner.py
	$(PY) benchmarks/bots.py
	$(PY) benchmarks/tournament.py
	$(PY) benchmarks/viewer.py
	$(PY) benchmarks/sandbox.py
	$(PY) benchmarks/sandbox_limits.py
	$(PY) benchmarks/maps.py
	$(PY) benchmarks/rl.py

clean:
	rm -rf build $(VENV)
