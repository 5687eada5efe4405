# edgenote: `make run` builds and starts the note; `make test` builds and runs every test.

BUILD ?= build
BUILD_WIN ?= build-win
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# What the build, the tests and `make run` need from Debian.
PACKAGES := cmake g++ make pkg-config python3 qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev \
	libgtest-dev fonts-noto-cjk clang libclang-rt-14-dev \
	xvfb openbox tint2 xcompmgr xdotool x11-utils imagemagick \
	g++-mingw-w64-x86-64-posix wine wine64 fonts-wine \
	libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxfixes3
# (The -posix MinGW compiler alone: the g++-mingw-w64 metapackage adds a second
# 230 MB toolchain. Wine opens the X libraries at run time, so they are named.)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run test test-unit test-x11 windows test-win32 bench fuzz sanitize clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing: $$missing"; \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# Runs the note in the current directory, so it keeps that directory's Note.txt.
# With no display at all, a virtual one is started and a screenshot is written.
run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
		$(BUILD)/edgenote; \
	else \
		tests/e2e/screenshot_run.sh $(BUILD)/edgenote; \
	fi

# Every tier: offscreen behaviour tests and X end to end (build/), then the
# Windows build under Wine (build-win/, test-win32). WIN32_TESTS=0 leaves that out.
WIN32_TESTS ?= 1
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ifeq ($(WIN32_TESTS),1)
	$(MAKE) --no-print-directory test-win32
endif

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -L unit -j $(JOBS)

test-x11: build
	cd $(BUILD) && ctest --output-on-failure -L x11 -j $(JOBS)

# The native Windows build, cross-compiled with MinGW-w64 (static, stripped).
$(BUILD_WIN)/Makefile: CMakeLists.txt cmake/Windows.cmake cmake/mingw-w64-x86_64.cmake
	cmake -S . -B $(BUILD_WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DEDGENOTE_BACKEND=win32 -DCMAKE_BUILD_TYPE=Release

windows: deps $(BUILD_WIN)/Makefile
	cmake --build $(BUILD_WIN) -j $(JOBS)

# Its tests (label win32) under Wine, in one private Wine and X session.
test-win32: windows
	XS_BUILD=$(abspath $(BUILD_WIN)) tests/wine/session.sh \
		ctest --test-dir $(BUILD_WIN) --output-on-failure -L win32 -j $(JOBS)

# Optimised figures against a floor Qt program: prints a table, writes $(BUILD)/bench.json.
bench: deps
	bench/run.sh

# Each fuzz target for a minute (libFuzzer, clang), after replaying fuzz/corpus.
fuzz: deps
	fuzz/run.sh

# The behaviour tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	fuzz/sanitize.sh

clean:
	rm -rf $(BUILD) $(BUILD_WIN) build-bench build-fuzz build-sanitize
