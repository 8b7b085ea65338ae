# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
# The sanitizer build's tests carry the same options as their ctest environment
# (cmake/VantroLibrary.cmake); these reach what runs outside ctest (the fuzz targets).
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS ?= print_stacktrace=1
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/lsan.supp

.PHONY: deps deps-test build build-test build-run build-asan build-tsan run test test-tsan fuzz fuzz-build fuzz-run clean

# ctest slots per core (VANTRO_TEST_SLOTS in cmake/VantroLibrary.cmake): above 1, calls that
# wait on the clock run beside each other and beside busy tests, never more busy tests than cores.
TEST_SLOTS ?= 2


deps:
	@scripts/deps.sh build

deps-test:
	@scripts/deps.sh test

build: deps
	cmake --preset default -DVANTRO_BENCH=ON -DVANTRO_TEST_SLOTS=$(TEST_SLOTS) >/dev/null
	cmake --build --preset default -j $(JOBS)

# What the test run needs: all but the benchmarks, which it does not run.
build-test: deps
	cmake --preset default -DVANTRO_BENCH=OFF -DVANTRO_TEST_SLOTS=$(TEST_SLOTS) >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan -DVANTRO_TEST_SLOTS=$(TEST_SLOTS) >/dev/null
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

# Only what the program needs: the phone and the logging library it may load.
build-run: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target vantro LbErrorSinkLog

run: build-run
	scripts/run.sh build/default/vantro $(ARGS)

# The stages of the test run and where its time went: scripts/test.sh.
test:
	@MAKE="$(MAKE)" JOBS=$(JOBS) TEST_SLOTS=$(TEST_SLOTS) BUILD_JOBS=$(BUILD_JOBS) scripts/test.sh

# The suite under ThreadSanitizer: kept out of `make test` to keep CI short. Any report fails
# the test that caused it.
test-tsan: deps-test build-tsan
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $${TSAN_OPTIONS:-}" \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS) --timeout 600

# A short run of every fuzz target in tests/fuzz (clang's libFuzzer); `make test` builds them
# and runs them in two steps (fuzz-build, fuzz-run).
fuzz: deps-test
	FUZZ_SECONDS=$${FUZZ_SECONDS:-60} FUZZ_OUT=$(CURDIR)/build/fuzz scripts/fuzz.sh

fuzz-build: deps-test
	FUZZ_STEP=build FUZZ_OUT=$(CURDIR)/build/fuzz scripts/fuzz.sh

fuzz-run:
	FUZZ_STEP=run FUZZ_SECONDS=$${FUZZ_SECONDS:-60} FUZZ_OUT=$(CURDIR)/build/fuzz scripts/fuzz.sh

clean:
	rm -rf build
