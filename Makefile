# Entry points: `make run` serves the sample library (`make reset-sample`
# restores it), `make test` runs every test, `make build` only builds,
# `make test-browser` runs the library page in a browser, `make bench` runs
# the benchmarks. Missing Debian packages are installed first.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=
SAMPLE_DIR := $(BUILD_DIR)/sample-library

WINDOWS_BUILD_DIR ?= build-windows
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_LONG_SECONDS ?= 1800

CRASH_KILLS ?= 50
CRASH_SEED ?= 1
SOAK_SECONDS ?= 600
SHARED_SECONDS ?= 12
SHARED_FS ?= glusterfs moosefs

BENCH_BUILD_DIR ?= build-bench
BENCH_SECONDS ?= 5
BENCH_RECORDS ?= 5000
BENCH_ONLY ?=
BENCH_REPEAT ?= 3
BENCH_REFERENCE ?=

BROWSER_TESTS := tests/browser

# SANITIZERS: which of the sanitized runs `make test-sanitize` does.
SANITIZERS ?= thread address

.PHONY: configure build run reset-sample test test-sanitize package package-test test-browser windows test-windows fuzz fuzz-long fuzz-build crash-test disk-full-test traversal-test limits-test soak test-shared bench

# The build prints one line per finished target: no per-file lines
# (CMAKE_RULE_MESSAGES) and no sub-make directory lines.
QUIET_BUILD := -- --no-print-directory

configure:
	@scripts/install-deps.sh build test
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DSTUDIO_HARDENING=ON \
	  -DCMAKE_RULE_MESSAGES=OFF >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) $(QUIET_BUILD)

# Serves a working copy of examples/library, made on the first run, so that
# running never changes the tracked files. Builds only the host and module.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target studio-host studio_service $(QUIET_BUILD)
	@scripts/run-sample.sh $(abspath $(BUILD_DIR)) $(SAMPLE_DIR) $(ARGS)

# Returns the working copy that `make run` serves to the tracked sample
# library, dropping what the examples or the page added.
reset-sample:
	@rm -rf $(SAMPLE_DIR)
	@mkdir -p $(dir $(SAMPLE_DIR))
	@cp -R examples/library $(SAMPLE_DIR)
	@echo "make reset-sample: $(abspath $(SAMPLE_DIR)) is a fresh copy of examples/library"

# One line a test, at most 100 columns; failures in full.
test: build
	@scripts/run-ctest.sh $(BUILD_DIR) $(JOBS)

# The ctest suite built with each of SANITIZERS, in build-<sanitizer>:
# thread (TSan) and address (ASan with UBSan).
test-sanitize:
	@scripts/install-deps.sh build test sanitize
	@for s in $(SANITIZERS); do scripts/sanitize-test.sh $$s build-$$s $(JOBS) || exit 1; done

# The Debian package, in $(BUILD_DIR)/package/ (packaging/CMakeLists.txt):
# only what it ships is built.
package: configure
	@scripts/install-deps.sh package
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target studio-host studio_service package_docs \
	  $(QUIET_BUILD)
	@cd $(BUILD_DIR) && cpack -G DEB --config CPackConfig.cmake >/dev/null
	@ls -t $(BUILD_DIR)/package/studio-host_*.deb | head -n 1

# The package unpacked and run, its files, lintian and the unit's exposure;
# as root without systemd, also installed, removed and purged
# (scripts/package-test.sh).
package-test: package
	@scripts/package-test.sh $$(ls -t $(BUILD_DIR)/package/studio-host_*.deb | head -n 1)

# The library page in headless Chromium against the real host, and its pure
# modules under Node (unit/); screenshots land in $(BUILD_DIR)/browser.
# Playwright never downloads a browser here.
test-browser: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target studio-host studio_service $(QUIET_BUILD)
	@scripts/install-deps.sh browser
	@command -v npm >/dev/null 2>&1 || scripts/install-deps.sh npm
	@cd $(BROWSER_TESTS) && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
	@cd $(BROWSER_TESTS) && BUILD_DIR=$(abspath $(BUILD_DIR)) node --test --test-concurrency=1 *.test.js \
	  unit/*.test.js

# studio-host.exe, studio_service.dll and the Windows test programs,
# cross-built with mingw-w64.
windows:
	@scripts/install-deps.sh windows
	@cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_RULE_MESSAGES=OFF >/dev/null
	@cmake --build $(WINDOWS_BUILD_DIR) -j $(JOBS) $(QUIET_BUILD)

# Runs the Windows test programs under Wine, and the end-to-end and
# traversal tests (built for Linux) against studio-host.exe under Wine.
test-windows: windows
	@scripts/install-deps.sh build test
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target e2e_tests traversal_tests $(QUIET_BUILD)
	@scripts/test-windows.sh $(WINDOWS_BUILD_DIR) $(BUILD_DIR)/tests/e2e_tests \
	  $(BUILD_DIR)/tests/traversal_tests

# Each libFuzzer target for FUZZ_SECONDS, under ASan and UBSan, from the
# corpora kept in fuzz/corpus.
fuzz: fuzz-build
	@scripts/fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# The three targets at once for FUZZ_LONG_SECONDS each, then fuzz/corpus
# minimized anew with what they found, to be committed.
fuzz-long: fuzz-build
	@scripts/fuzz.sh --parallel --merge $(FUZZ_BUILD_DIR) $(FUZZ_LONG_SECONDS)

fuzz-build:
	@scripts/install-deps.sh build fuzz
	@cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTUDIO_BUILD_FUZZERS=ON -DCMAKE_RULE_MESSAGES=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target json_fuzzer request_body_fuzzer request_head_fuzzer router_fuzzer \
	  $(QUIET_BUILD)

# SIGKILL at CRASH_KILLS random moments of a write storm (seeded by CRASH_SEED).
crash-test: build
	@CRASH_KILLS=$(CRASH_KILLS) CRASH_SEED=$(CRASH_SEED) $(BUILD_DIR)/tests/crash_tests

# Registrations, uploads and saves with no room left, then with room again.
disk-full-test: build
	@$(BUILD_DIR)/tests/disk_full_tests

# Hostile names and planted links, in the handlers and through the host.
traversal-test: build
	@$(BUILD_DIR)/tests/handler_tests --gtest_filter='TraversalTest.*'
	@$(BUILD_DIR)/tests/traversal_tests

# Huge and deep bodies, slow clients, 1,000 connections at once.
limits-test: build
	@$(BUILD_DIR)/tests/limits_tests

# Mixed traffic from 64 connections against a large library for SOAK_SECONDS.
soak: build
	@SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD_DIR)/tests/soak_tests

# Two studio-host processes on two FUSE mounts of one distributed file
# system, behind nginx: a storm of writes for SHARED_SECONDS, one host killed
# and restarted in it; on each of SHARED_FS (GlusterFS on loopback, MooseFS
# in a network namespace). Sets up and tears down each file system itself
# (as root).
test-shared: build
	@scripts/install-deps.sh shared
	@for fs in $(SHARED_FS); do \
	  SHARED_SECONDS=$(SHARED_SECONDS) scripts/shared-fs-test.sh $$fs $(BUILD_DIR)/tests/shared_fs_tests \
	    || exit 1; \
	done

# Every benchmark scenario on 127.0.0.1 against its reference, from a release
# build of its own; one table on stdout, the results in build/bench-results.json.
# A quick check that it still works: make bench BENCH_SECONDS=1 BENCH_RECORDS=500
bench:
	@scripts/install-deps.sh build bench
	@cmake -S . -B $(BENCH_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DSTUDIO_BUILD_TESTS=OFF \
	  -DSTUDIO_BUILD_BENCH=ON -DCMAKE_RULE_MESSAGES=OFF >/dev/null
	@cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) $(QUIET_BUILD)
	@python3 bench/run_bench.py --build $(BENCH_BUILD_DIR) --source . --out $(BUILD_DIR)/bench-results.json \
	  --seconds $(BENCH_SECONDS) --records $(BENCH_RECORDS) --only "$(BENCH_ONLY)" --repeat $(BENCH_REPEAT) \
	  --reference "$(BENCH_REFERENCE)"
