# Top-level commands. `make test` and `make demo` work on a fresh Debian
# machine as root: they install what is missing first.

JOBS ?= $(shell nproc)
# Many tests wait on a peer, a child or a clock more than they compute, so
# tests run two per core.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
WERROR := $(if $(CI),ON,OFF)
CMAKE_FLAGS := -DZEL_WERROR=$(WERROR)

.PHONY: all deps build build-asan build-fuzz test test-release test-asan test-fuzz demo bench clean

all: build

deps:
	@tools/install-deps

build: deps
	cmake --preset release $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS)

# The sanitizer tree (clang, ASan+UBSan, build/asan): every library, test
# and libFuzzer target. Its libraries carry the fuzzer's coverage
# counters, so that one tree serves both the sanitizer pass and the fuzz
# runs.
build-asan: deps
	cmake --preset asan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)

# Only the libFuzzer targets of the sanitizer tree, and what they link.
build-fuzz: deps
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

test-release: build
	tools/ctest-strict --preset release -j $(TEST_JOBS)

# Every test under the sanitizers, the fuzz runs among them.
test-asan: build-asan
	tools/ctest-strict --preset asan -j $(TEST_JOBS) -LE noasan

test-fuzz: build-fuzz
	tools/ctest-strict --preset fuzz -j $(TEST_JOBS)

test: test-release test-asan

demo: build
	tools/demo build/release

bench: build
	bench/run build/release

clean:
	rm -rf build
