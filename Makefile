# Thin wrappers over the CMake presets.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: all build install serve remote-session test test-asan test-tsan bench fuzz-smoke clean
PREFIX ?= $(HOME)/.local

all: build

build:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

# PREFIX/Lumorra.app (the bundle), PREFIX/bin/lumorra-launchd and lumorra-launchctl (the job supervisor and
# its client), PREFIX/share/lumorra/LaunchAgents (the agents' job files, naming the installed bundle), and
# the XDG autostart entry that starts the supervisor at login.
install: build
	cmake --install build/dev --prefix $(PREFIX)
	cmake -DPREFIX="$(PREFIX)" -P cmake/InstallLaunchdAutostart.cmake

# The method server on this terminal's standard input and output. The build talks on standard error
# only, so standard output carries nothing but protocol lines.
serve:
	@cmake --preset dev >&2
	@cmake --build --preset dev -j $(JOBS) --target LumorraNative >&2
	@exec build/dev/LumorraNative/LumorraNative --serve

# A whole remote session on this machine: the host as a child (on an Xvfb of its own when DISPLAY is
# unset), a controller, loopback stand-ins for the service. ARGS passes options, e.g. ARGS="--reconnect".
# The last frame goes under build/, which git ignores; a --png in ARGS comes later and wins.
remote-session:
	@cmake --preset dev >&2
	@cmake --build --preset dev -j $(JOBS) --target lumorra-remote-session >&2
	@build/dev/tools/remote-session/lumorra-remote-session --png build/lumorra-remote-session.png $(ARGS)

test: build
	ctest --preset dev -j $(JOBS)

# The clang tree with the address and undefined-behaviour sanitizers (and libFuzzer's coverage, so
# fuzz-smoke reuses its objects): every test program once, whole and shuffled, leaks checked at its end.
test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	TEST_PROGRAM_SANITIZERS=1 JOBS=$(JOBS) scripts/run-test-programs.sh build/asan $(SEED)

# ThreadSanitizer runs the multi-threaded stress programs only, so only they and what they link are built.
test-tsan:
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target stress_tests
	ctest --preset tsan -L tsan -j $(JOBS)

bench:
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS) --target benchmarks
	@for b in build/dev/bench/*; do \
	  if [ -x "$$b" ] && [ -f "$$b" ]; then echo "== $$b"; "$$b" --benchmark_min_time=0.2 || exit 1; fi; \
	done

fuzz-smoke:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) scripts/fuzz-smoke.sh

clean:
	rm -rf build
