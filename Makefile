# Two entry points: `make test` and `make run`. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure build install-helper test test-asan test-tsan fuzz run clean clean-peers format bench

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Every test of the normal build, then the engine's, the FTP client's and the platform layer's
# tests again under AddressSanitizer and under ThreadSanitizer (the SFTP client's, the browser
# window's and the panes' under AddressSanitizer too). The AddressSanitizer stage also replays
# every fuzz target's corpus.
test: build
	@./scripts/setup-test-peers.sh $(BUILD)
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-tsan

SANITIZED_TESTS = engine_tests ftp_tests platform_tests

test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORLU_SANITIZE=address \
	    -DMORLU_BUILD_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target $(SANITIZED_TESTS) webdav_tests sftp_tests s3_tests fuzz_replays \
	    window_tests pane_tests
	@./scripts/setup-test-peers.sh $(ASAN_BUILD)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --timeout 300 \
	    -L 'engine|ftp|platform|webdav|sftp|s3|fuzz|ui-window|ui-panes'

# The preference accessors' thread tests (label tsan) run here only.
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORLU_SANITIZE=thread \
	    -DMORLU_BUILD_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(SANITIZED_TESTS) prefs_tsan_tests
	@./scripts/setup-test-peers.sh $(TSAN_BUILD)
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/sanitizers/tsan.supp" \
	    ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure --timeout 300 -L 'engine|ftp|platform|tsan'

# Every benchmark beside the programs it is measured against, in interleaved rounds, ending with
# one table of every pair; the report in $(BUILD)/bench-report.txt (about 15 minutes; figures
# count from a quiet machine only, a load average under 2). Not part of make test.
bench: build
	@./scripts/setup-test-peers.sh $(BUILD)
	@./scripts/run-benchmarks.sh $(BUILD)

# A picture of every window and sheet, light and dark, in $(BUILD)/screenshots.
screenshots: build
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/interface/morlu_screenshots $(BUILD)/screenshots
	@QT_QPA_PLATFORM=offscreen:configfile=$(CURDIR)/tests/window/screens/ThreeScreens.json \
	    $(BUILD)/tests/app/app_screenshots $(BUILD)/screenshots
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/panes/pane_screenshots $(BUILD)/screenshots
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/window/window_screenshots $(BUILD)/screenshots
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/transfers/transfer_screenshots $(BUILD)/screenshots
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/sites/sites_screenshots $(BUILD)/screenshots
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/sites/sitemanager_screenshots $(BUILD)/screenshots

# Every fuzz target for FUZZ_SECONDS from its seeds in fuzz/corpus/, all at once, under clang's
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer. Not part of make test.
fuzz:
	@./scripts/install-deps.sh fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DMORLU_SANITIZE=fuzzer -DMORLU_WERROR=OFF -DMORLU_BUILD_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@./scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Starts the application (on the desktop session's display; QT_QPA_PLATFORM=offscreen without one).
# The privileged helper goes to its fixed root-owned place with its polkit action; the program
# never runs it from the build tree.
HELPER_PATH = $(shell sed -n 's/^MORLU_FILE_HELPER:STRING=//p' $(BUILD)/CMakeCache.txt)
install-helper: build
	@sudo=""; [ "$$(id -u)" -ne 0 ] && sudo="sudo"; \
	$$sudo install -D -o root -g root -m 0755 $(BUILD)/helper/morlu-file-helper $(HELPER_PATH) && \
	$$sudo install -D -o root -g root -m 0644 $(BUILD)/helper/org.morlu.MorluFTP.file-helper.policy \
	    /usr/share/polkit-1/actions/org.morlu.MorluFTP.file-helper.policy

run: build install-helper
	@$(BUILD)/app/morlu-ftp

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# Takes away the test account and its PAM service that setup-test-peers.sh made (root).
clean-peers:
	@./scripts/remove-test-peers.sh
