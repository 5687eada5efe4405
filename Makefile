# edgenote: `make run` builds and starts the note; `make test` builds and runs every test.

BUILD ?= build
BUILD_WIN ?= build-win
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
# The note's own output is what matters; no make chatter around it.
MAKEFLAGS += --no-print-directory

# What each target needs from Debian, in three lists: building and running
# the note, making its package, and the tests. `make deps` and `make test`
# install all three; `make build`, `make run` and `make install` the first;
# `make deb` the first two.
# (libxkbcommon-dev: Qt's CMake files look for it; libgtest-dev: the build
# compiles the behaviour tests; librsvg2-bin draws the PNG icons;
# qt6-wayland runs the note on Wayland without XWayland; libicu-dev: code
# page 950 as Windows has it, from ICU.)
RUN_PACKAGES := \
	cmake \
	g++ \
	make \
	pkg-config \
	python3 \
	qt6-base-dev \
	qt6-qpa-plugins \
	qt6-wayland \
	qt6-translations-l10n \
	libgl-dev \
	libxcb1-dev \
	libxkbcommon-dev \
	libicu-dev \
	libgtest-dev \
	fonts-noto-cjk \
	librsvg2-bin
DEB_PACKAGES := \
	dpkg-dev \
	file
# The X desktop `make run` starts where there is no display at all.
HEADLESS_PACKAGES := \
	xvfb \
	openbox \
	tint2 \
	xdotool \
	x11-utils \
	imagemagick
# (The -posix MinGW compiler alone: the g++-mingw-w64 metapackage adds a second
# 230 MB toolchain. Wine opens the X libraries at run time, so they are named;
# locales has the sources its Wine session makes Traditional Chinese from.
# The desktops tried end to end: mutter and i3 on X, sway and Weston on
# Wayland, xfce4-panel's tray. nsis makes the Windows installer.)
TEST_PACKAGES := \
	$(HEADLESS_PACKAGES) \
	xcompmgr \
	mutter \
	i3-wm \
	sway \
	xfce4-panel \
	dbus-daemon \
	python3-dbus \
	python3-gi \
	weston \
	xwayland \
	lintian \
	desktop-file-utils \
	clang \
	libclang-rt-14-dev \
	g++-mingw-w64-x86-64-posix \
	nsis \
	wine \
	wine64 \
	fonts-wine \
	locales \
	libxrender1 \
	libxrandr2 \
	libxi6 \
	libxcursor1 \
	libxcomposite1 \
	libxinerama1 \
	libxfixes3
# Each target asks for what it needs; deps, its prerequisite, installs that.
PACKAGES = $(RUN_PACKAGES)
deb: PACKAGES += $(DEB_PACKAGES)
test test-unit test-x11 windows test-win32 bench fuzz sanitize: PACKAGES += $(DEB_PACKAGES) $(TEST_PACKAGES)
run: PACKAGES += $(if $(DISPLAY)$(WAYLAND_DISPLAY),,$(HEADLESS_PACKAGES))
ifneq ($(filter deps,$(MAKECMDGOALS)),)
PACKAGES += $(DEB_PACKAGES) $(TEST_PACKAGES)
endif

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run install deb test test-unit test-x11 windows test-win32 bench fuzz sanitize clean

all: build

# Each step prints one line; what the tools print goes to a log under
# $(BUILD)/, shown (its end) only when the step fails. (COLOR=OFF: no colour
# codes from CMake's makefiles in the log.)
deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		mkdir -p $(BUILD); \
		echo "installing from Debian:" $$missing "(log: $(BUILD)/deps.log)"; \
		{ $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
		  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
		} >$(BUILD)/deps.log 2>&1 || { tail -n 20 $(BUILD)/deps.log; \
			echo "installing failed; the whole log: $(BUILD)/deps.log" >&2; exit 1; }; \
	fi

$(BUILD)/Makefile: CMakeLists.txt
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >$(BUILD)/configure.log 2>&1 || { tail -n 30 $(BUILD)/configure.log; \
		echo "configuring failed; the whole log: $(BUILD)/configure.log" >&2; exit 1; }

build: deps $(BUILD)/Makefile
	@COLOR=OFF cmake --build $(BUILD) -j $(JOBS) >$(BUILD)/build.log 2>&1 || { tail -n 40 $(BUILD)/build.log; \
		echo "building failed; the whole log: $(BUILD)/build.log" >&2; exit 1; }
	@grep ': warning: ' $(BUILD)/build.log || true
	@if grep -q ' Linking ' $(BUILD)/build.log; then \
		echo "built: $(BUILD)/edgenote and its tests (log: $(BUILD)/build.log)"; \
	else echo "up to date: $(BUILD)/edgenote and its tests"; fi

# Runs the note in the current directory, so it keeps that directory's Note.txt.
# With no display at all, a virtual one is started and a screenshot is written.
# A shell without a session (ssh, su) has no XDG_RUNTIME_DIR: one is made in $(BUILD).
run: build
	@if [ -e Note.txt ]; then echo "note file: $(CURDIR)/Note.txt"; \
	else echo "note file: $(CURDIR)/Note.txt (not there yet: the note makes it when first saved or closed)"; fi
	@if [ -z "$$XDG_RUNTIME_DIR" ]; then \
		export XDG_RUNTIME_DIR="$(abspath $(BUILD))/runtime"; mkdir -p "$$XDG_RUNTIME_DIR"; chmod 0700 "$$XDG_RUNTIME_DIR"; \
	fi; \
	if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
		echo "the note is at the top right of your screen; stop it with Ctrl-C here, or 離開 in its right-click menu"; \
		tests/e2e/foreground.sh $(BUILD)/edgenote; \
	else \
		tests/e2e/foreground.sh tests/e2e/screenshot_run.sh $(BUILD)/edgenote; \
	fi

# The program, its menu entry, icons and manual page under PREFIX (DESTDIR
# is honoured); as root only where PREFIX is not writable.
install: build
	@dest="$(DESTDIR)$(PREFIX)"; while [ ! -e "$$dest" ]; do dest=$$(dirname "$$dest"); done; \
	as=; [ -w "$$dest" ] || as="$(SUDO)"; \
	$$as cmake --install $(BUILD) --prefix "$(PREFIX)" >$(BUILD)/install.log 2>&1; rc=$$?; \
	sed -e '/^-- Install configuration/d' -e 's/^-- Installing: /installed: /' \
		-e 's/^-- Up-to-date: /up to date: /' -e 's/^-- //' $(BUILD)/install.log; exit $$rc

# The Debian package: $(BUILD)/edgenote_<version>_<arch>.deb.
deb: build
	@cd $(BUILD) && cpack -G DEB >cpack.log 2>&1 || { tail -n 30 cpack.log; \
		echo "packaging failed; the whole log: $(BUILD)/cpack.log" >&2; exit 1; }
	@sed -n 's|^CPack: - package: \(.*\) generated\.$$|package: \1 (install: sudo apt install \1)|p' $(BUILD)/cpack.log

# Every tier: offscreen behaviour tests and X end to end (build/), then the
# Windows build under Wine (build-win/, test-win32). WIN32_TESTS=0 leaves that out.
WIN32_TESTS ?= 1
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ifeq ($(WIN32_TESTS),1)
	@$(MAKE) test-win32
endif

test-unit: build
	@cd $(BUILD) && ctest --output-on-failure -L unit -j $(JOBS)

test-x11: build
	@cd $(BUILD) && ctest --output-on-failure -L x11 -j $(JOBS)

# The native Windows build, cross-compiled with MinGW-w64 (static, stripped).
$(BUILD_WIN)/Makefile: CMakeLists.txt cmake/Windows.cmake cmake/mingw-w64-x86_64.cmake
	@mkdir -p $(BUILD_WIN)
	@cmake -S . -B $(BUILD_WIN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DEDGENOTE_BACKEND=win32 -DCMAKE_BUILD_TYPE=Release >$(BUILD_WIN)/configure.log 2>&1 || \
		{ tail -n 30 $(BUILD_WIN)/configure.log; \
		  echo "configuring the Windows build failed; the whole log: $(BUILD_WIN)/configure.log" >&2; exit 1; }

# The native Windows build, cross-compiled with MinGW-w64 (static, stripped),
# with what a Windows user downloads: the installer, the portable zip and
# their SHA256SUMS.
windows: deps $(BUILD_WIN)/Makefile
	@COLOR=OFF cmake --build $(BUILD_WIN) -j $(JOBS) >$(BUILD_WIN)/build.log 2>&1 || { tail -n 40 $(BUILD_WIN)/build.log; \
		echo "building for Windows failed; the whole log: $(BUILD_WIN)/build.log" >&2; exit 1; }
	@grep ': warning: ' $(BUILD_WIN)/build.log || true
	@if [ -e $(BUILD_WIN)/edgenote.exe ]; then echo "built for Windows: $(BUILD_WIN)/edgenote.exe"; \
	else echo "built for Windows: the Wine harness's own programs in $(BUILD_WIN)"; fi
	@for f in $(BUILD_WIN)/edgenote-*-setup.exe $(BUILD_WIN)/edgenote-*-portable.zip $(BUILD_WIN)/SHA256SUMS; do \
		[ -e "$$f" ] && echo "for Windows users: $$f"; done; true

# Its tests (label win32) under Wine, in one private Wine and X session.
test-win32: windows
	@XS_BUILD=$(abspath $(BUILD_WIN)) tests/wine/session.sh \
		ctest --test-dir $(BUILD_WIN) --output-on-failure -L win32 -j $(JOBS)

# Optimised figures against a floor Qt program: prints a table, writes $(BUILD)/bench.json.
# Start-up instructions are counted with callgrind.
bench: PACKAGES += valgrind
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
