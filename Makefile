# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan

.PHONY: deps ui build build-asan test test-cpp test-asan test-ui test-e2e run bench clean

deps:
	@scripts/install-deps

ui: deps
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: ui
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The C++ tests once more with clang 19 (the oldest Debian clang that compiles
# libstdc++ 12's <expected>) and the sanitizers: some coroutine
# miscompilations of g++ 12 only show at run time.
build-asan: deps
	CXX=clang++-19 cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DDROVANE_SANITIZE=ON -DDROVANE_BUILD_PROGRAM=OFF
	cmake --build $(ASAN_DIR) -j$(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN_DIR) --output-on-failure -j$(JOBS)

test-ui: ui
	@if [ -f ui/package.json ]; then cd ui && npm test --silent; fi

test-e2e: build
	@if [ -f tests/e2e/package.json ]; then cd tests/e2e && npm test --silent; fi

test: test-cpp test-asan test-ui test-e2e

run: build
	scripts/run

bench: build
	bench/run

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
