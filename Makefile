# Everyday commands. The build itself is CMake + Ninja in ./build.
BUILD ?= build
FILE ?=

.PHONY: all deps configure build test run test-asan clean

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

test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DMORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan
	@cd build-asan && ctest --output-on-failure

clean:
	rm -rf $(BUILD) build-asan
