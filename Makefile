# The README's commands: dependencies, build, tests, benchmarks.
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

PREFIX ?= /usr/local

.PHONY: deps format-check build test test-unit test-integration test-gui test-e2e test-package asan-test release-test bench idle-cost run install deb clean

deps:
	@if ! scripts/install-deps >/dev/null 2>&1; then scripts/install-deps; fi

# The Makefile's build also makes the program with test hooks and its end-to-end suite (label e2e);
# the program `make run` starts is built without them either way.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DVOSTAL_TEST_HOOKS=ON $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every C++ file as .clang-format has it, checked with the clang-format that install-deps installs.
format-check: deps
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# ctest with the given arguments, checked to leave the user's own vostal files as they were
# (scripts/check-user-files): every test runs in a home of its own. The check runs after failed
# tests too, and fails the run by itself.
ctest_leaving_user_files = scripts/check-user-files before $(BUILD)/user-files.before || exit 1; \
	status=0; (cd $(BUILD) && ctest --output-on-failure $(1)) || status=$$?; \
	scripts/check-user-files after $(BUILD)/user-files.before || status=1; \
	exit $$status

test: format-check build
	$(call ctest_leaving_user_files,-j $(JOBS))

test-unit: build
	$(call ctest_leaving_user_files,-j $(JOBS) -L unit)

test-integration: build
	$(call ctest_leaving_user_files,-j $(JOBS) -L integration)

test-gui: build
	$(call ctest_leaving_user_files,-j $(JOBS) -L gui)

test-e2e: build
	$(call ctest_leaving_user_files,-L e2e)

test-package: build
	$(call ctest_leaving_user_files,-L package)

# The program, its desktop entry, metainfo and icons under PREFIX (/usr/local unless given),
# below DESTDIR when that is set: `make install DESTDIR=/tmp/stage PREFIX=/usr`.
# Only the program is built for these two: the page and the icons are built into it.
install: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vostal
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# The Debian package, $(BUILD)/vostal_<version>_<arch>.deb; `apt install ./$(BUILD)/vostal_*.deb` installs it.
deb: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vostal
	cd $(BUILD) && cpack -G DEB

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer. This build and the
# Release one below make only what their tests run (target vostal_unit_tests).
asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOSTAL_SANITIZE=ON -DVOSTAL_UNIT_ONLY=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target vostal_unit_tests
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -L unit

# The library and its unit tests once more as a Release build: optimised code warns differently.
release-test: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTAL_UNIT_ONLY=ON $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target vostal_unit_tests
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

# The benchmarks, built optimised in the Release build (never the debug build) and run one
# after another. The turn benchmark's million files are left out: run
# `$(RELEASE_BUILD)/sync/core/turn_bench 1m` for them.
BENCHMARKS ?= scan_bench plan_bench turn_bench state_db_bench sync_bench transfer_bench throttle_bench worker_bench fuse_bench
APP_BENCHMARKS ?= set_folders_bench main_thread_bench

bench: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOSTAL_UNIT_ONLY=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target benchmarks
	@for b in $(BENCHMARKS); do echo "== $$b"; $(RELEASE_BUILD)/sync/core/$$b || exit 1; done
	@for b in $(APP_BENCHMARKS); do echo "== $$b"; $(RELEASE_BUILD)/app/$$b || exit 1; done
	@$(MAKE) --no-print-directory idle-cost

# The running program's cost (scripts/idle-cost): the Makefile's build of the program with test
# hooks against the fake drive on a virtual display, at 10,000 and 100,000 files with 60 s of idle
# per phase. With VOSTAL_BENCH_QUICK set, 10,000 files and 15 s per phase.
idle-cost: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vostal_test_hooks vostal-fake-drive
	@if [ -n "$$VOSTAL_BENCH_QUICK" ]; then \
	  BUILD=$(BUILD) VOSTAL_BENCH_FILES=$${VOSTAL_BENCH_FILES:-10000} VOSTAL_BENCH_SECONDS=$${VOSTAL_BENCH_SECONDS:-15} scripts/idle-cost; \
	else BUILD=$(BUILD) scripts/idle-cost; fi

# The desktop program, against a fake drive on this machine unless VOSTAL_SERVER is set.
# Dependencies are installed the first time, when there is no build yet.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set."; exit 1; fi
	@test -f $(BUILD)/build.ninja || $(MAKE) --no-print-directory deps
	@$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target vostal vostal-fake-drive
	BUILD=$(BUILD) scripts/run-local

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD)
