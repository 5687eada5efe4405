# edgenote: `make run` builds and starts the note; `make test` builds and runs every test.

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# What the build, the tests and `make run` need from Debian.
PACKAGES := cmake g++ make pkg-config python3 qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev \
	libgtest-dev fonts-noto-cjk qt6-translations-l10n clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix \
	xvfb openbox tint2 xcompmgr xdotool x11-utils imagemagick

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run test test-unit test-x11 bench fuzz sanitize clean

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -L unit -j $(JOBS)

test-x11: build
	cd $(BUILD) && ctest --output-on-failure -L x11 -j $(JOBS)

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
	rm -rf $(BUILD) build-bench build-fuzz build-sanitize
