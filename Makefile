# The two everyday commands: `make run` and `make test`; both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# Let ccache share objects between checkouts in different folders (CI clones afresh).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: deps test-deps configure build run test test-lint test-native test-browser test-fuzz bench-window bench-progress install package clean

deps:
	@bash tools/install-deps.sh

test-deps:
	@bash tools/install-deps.sh --test

configure:
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@ninja -C $(BUILD) -j $(JOBS)

# The window where a desktop session exists, else the headless host with its UI line.
run: deps configure
	@ninja -C $(BUILD) -j $(JOBS) plenatrix
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec ./$(BUILD)/plenatrix; \
	else exec ./$(BUILD)/plenatrix --headless; fi

test: test-deps build
	@$(MAKE) --no-print-directory test-lint test-native test-browser test-fuzz

# ESLint over the page, the extension and the JavaScript tests (eslint.config.js).
test-lint:
	@npx --no-install eslint .

# The native tests run real tools, hosts and windows side by side: at most 8 at once, so that a large machine does
# not starve the timing-sensitive ones (listener caps, kills while data flows).
TEST_JOBS ?= $(shell n=$(JOBS); [ $$n -gt 8 ] && n=8; echo $$n)
test-native:
	@cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(TEST_JOBS)

test-browser:
	@PLENATRIX_BINARY=$(CURDIR)/$(BUILD)/plenatrix node --test --test-concurrency=1 \
	  $$(find tests/page tests/services -name '*.test.mjs' 2>/dev/null | sort)

# The libFuzzer harnesses, built with clang in their own tree ($(BUILD)/fuzz), each run for FUZZ_SECONDS.
test-fuzz:
	@FUZZ_BUILD=$(BUILD)/fuzz JOBS=$(JOBS) bash tests/fuzz/run-fuzzers.sh

# The window benchmark (not a test; nothing is asserted): the application's window against a bare WebKitGTK
# window on the same page, under Xvfb; BENCH_ROUNDS launches of each (default 5). Needs xvfb, dbus-daemon and
# webkit2gtk-driver, which `make test-deps` installs.
BENCH_ROUNDS ?= 5
bench-window: deps configure
	@ninja -C $(BUILD) -j $(JOBS) plenatrix bare_webkit_window window_bench
	@xvfb-run -a -s "-screen 0 1280x1024x24" ./$(BUILD)/window_bench $(BENCH_ROUNDS)

# The progress benchmark (not a test; nothing is asserted): the host's CPU while it watches a rate-limited download
# against yt-dlp's own CPU, with a bare run of the same download as the baseline. Needs Debian's yt-dlp and python3.
bench-progress: deps configure
	@ninja -C $(BUILD) -j $(JOBS) job_progress_bench
	@./$(BUILD)/job_progress_bench

install: build
	@cmake --install $(BUILD)

# The release packages in $(BUILD)/: Plenatrix-<version>-linux-x86_64.tar.gz (self-update), the .deb (cpack)
# and the screenshot the AppStream metadata names. SOURCE_DATE_EPOCH (default: the last commit's time) dates
# the tarball's entries.
package: deps configure
	@ninja -C $(BUILD) -j $(JOBS) plenatrix plenatrix_manual package_tarball
	@ninja -C $(BUILD) package

clean:
	@rm -rf $(BUILD)
