# Thin wrapper around CMake + Ninja. `make run` and `make test` are the two
# commands a fresh Debian 12 machine needs (see README).
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
CLANG_SAN_BUILD ?= build-sanitize-clang
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
DEMO_DIR   ?= $(CURDIR)/demo-data
PORT       ?=
JOBS       ?= $(shell nproc)
CTEST_ARGS ?= --output-on-failure -j $(JOBS) --timeout 300

# CI's builds treat warnings as errors (WERROR=OFF to look past them locally).
WERROR     ?= ON

.PHONY: all deps configure build programs install deb run test test-sanitize test-sanitize-clang test-tsan fuzz bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLQZ_WERROR=$(WERROR) >/dev/null

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

# Only the two programs (no tests, benchmarks): what `make run`, `make
# install` and `make deb` need.
programs: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS) --target vlqz-api vlqzctl

# `make install PREFIX=/usr DESTDIR=/tmp/stage`: the programs to PREFIX/bin,
# the systemd unit to PREFIX/lib/systemd/system, the README to
# PREFIX/share/doc/vlqz-api.
PREFIX  ?= /usr/local
install: programs
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

# A Debian package in $(BUILD)/package/ (prefix /usr, dependencies from the
# programs' shared libraries, creates the system user vlqz).
deb: programs
	@cd $(BUILD) && cpack -G DEB -B package >/dev/null && ls -d "$$PWD"/package/*.deb

run: programs
	@scripts/run-demo "$(DEMO_DIR)" "$(PORT)" "$(BUILD)"

test: build
	@cd $(BUILD) && ctest $(CTEST_ARGS)

SAN_ENV = ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1

$(SAN_BUILD)/build.ninja:
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLQZ_SANITIZE=ON -DVLQZ_BENCH=OFF -DVLQZ_WERROR=$(WERROR) >/dev/null

test-sanitize: deps $(SAN_BUILD)/build.ninja
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && $(SAN_ENV) ctest $(CTEST_ARGS)

# The same sanitizers with clang, which evaluates some expressions in another
# order than GCC and so finds faults that GCC's build hides.
$(CLANG_SAN_BUILD)/build.ninja:
	@CC=clang CXX=clang++ cmake -S . -B $(CLANG_SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVLQZ_SANITIZE=ON -DVLQZ_BENCH=OFF -DVLQZ_GUI=OFF -DVLQZ_WERROR=$(WERROR) >/dev/null

test-sanitize-clang: deps $(CLANG_SAN_BUILD)/build.ninja
	@cmake --build $(CLANG_SAN_BUILD) -j $(JOBS)
	@cd $(CLANG_SAN_BUILD) && $(SAN_ENV) ctest $(CTEST_ARGS)

# ThreadSanitizer: any data race fails the test that ran into it. The Qt
# libraries are not instrumented; scripts/tsan.supp keeps their internals out.
$(TSAN_BUILD)/build.ninja:
	@CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLQZ_TSAN=ON -DVLQZ_BENCH=OFF -DVLQZ_WERROR=$(WERROR) >/dev/null

test-tsan: deps $(TSAN_BUILD)/build.ninja
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp second_deadlock_stack=1" ctest $(CTEST_ARGS)

$(FUZZ_BUILD)/build.ninja:
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLQZ_FUZZ=ON -DVLQZ_BENCH=OFF -DVLQZ_GUI=OFF -DVLQZ_WERROR=$(WERROR) >/dev/null

# Runs every fuzz target for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps $(FUZZ_BUILD)/build.ninja
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(CLANG_SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
