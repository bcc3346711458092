# Everyday commands. The build itself is CMake + Ninja in ./build.
BUILD ?= build
FILE ?=
FUZZ_SECONDS ?= 600

.PHONY: all deps configure build test run gui test-asan fuzz clean deb windows windows-deps test-windows windows-installer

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
	@# The Windows build's tests run on their own (make test-windows): the
	@# command line's comparison under Wine alone takes far longer than the
	@# ten minutes CI could spare for it.

run: build
	@bash scripts/run-sample "$(BUILD)/morvane-cli" "$(FILE)"

# The Debian package, dist/morvane_<version>_amd64.deb, from the build in
# $(BUILD): the three programs, their pages, the desktop entry and icon, the
# manual pages; its Depends found by dpkg-shlibdeps.
deb: configure
	@cmake --build $(BUILD) --target morvane morvane-cli morvane-engine morvane_package_files
	@rm -rf dist/deb-work
	@cd $(BUILD) && cpack -G DEB -B $(CURDIR)/dist/deb-work >/dev/null
	@mv dist/deb-work/*.deb dist/ && rm -rf dist/deb-work
	@ls dist/*.deb

# The desktop program.
gui: configure
	@cmake --build $(BUILD) --target morvane
	@$(BUILD)/morvane

test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DMORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan
	@cd build-asan && ctest --output-on-failure

# libFuzzer over mutated small sample stores, then over mutated hand-off
# files, half the time each; clang only.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMORVANE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz --target store_fuzzer handoff_fuzzer -j2
	@bash scripts/run-fuzz build-fuzz/store_fuzzer $$(( $(FUZZ_SECONDS) / 2 ))
	@bash scripts/run-fuzz build-fuzz/handoff_fuzzer $$(( $(FUZZ_SECONDS) - $(FUZZ_SECONDS) / 2 ))

# Windows x86-64: cross-built with MinGW-w64 into dist/windows, tested under
# Wine. The first run builds the libraries (about half an hour on two cores)
# into ~/.cache/morvane-win64, where later runs find them.
WIN_BUILD ?= build-windows
WIN_PREFIX = $(shell scripts/build-windows-deps --prefix)

windows-deps:
	@bash scripts/install-deps-windows
	@scripts/build-windows-deps

windows: windows-deps
	@cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake \
	  -DMORVANE_WIN64_PREFIX=$(WIN_PREFIX) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(WIN_BUILD) -j2 --target morvane morvane-cli morvane-engine
	@bash scripts/windows/make-dist $(WIN_BUILD) $(WIN_PREFIX) dist/windows

# The Windows setup, dist/Morvane-for-OST-to-PST-<version>-setup.exe (NSIS).
windows-installer: windows
	@bash scripts/windows/make-installer $(WIN_BUILD) dist/windows dist

# The core and command-line tests under Wine, the command line's output
# against this machine's build over every sample store, the desktop program
# started under Wine on a private X server, and the setup installed and
# uninstalled in a fresh Wine prefix.
test-windows: windows-installer build
	@cmake --build $(WIN_BUILD) -j2
	@bash scripts/windows/test-windows $(WIN_BUILD) $(BUILD) dist/windows

clean:
	rm -rf $(BUILD) build-asan build-fuzz $(WIN_BUILD) dist
