# Everyday commands. The build itself is CMake + Ninja in ./build.
BUILD ?= build
FILE ?=
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build test run gui test-asan fuzz clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja >/dev/null

build: configure
	@cmake --build $(BUILD)

# Serial on purpose: the stores are opened with an exclusive lock, so two
# tests opening the same sample at once would turn each other away.
test: build
	@cd $(BUILD) && ctest --output-on-failure

run: build
	@bash scripts/run-sample "$(BUILD)/morvane-cli" "$(FILE)"

# The desktop program.
gui: configure
	@cmake --build $(BUILD) --target morvane
	@$(BUILD)/morvane

test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DMORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan
	@cd build-asan && ctest --output-on-failure

# libFuzzer over mutated small sample stores; clang only.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMORVANE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz --target store_fuzzer -j2
	@bash scripts/run-fuzz build-fuzz/store_fuzzer $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
