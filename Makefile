# The two commands: `make run` starts the daemon, `make test` installs what is missing and runs
# every test, in the plain build (g++), under AddressSanitizer + UndefinedBehaviorSanitizer
# (clang++), under ThreadSanitizer, and the fuzz target's, so that the code keeps building with
# both compilers.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
PORT       ?= 2525
LISTEN     ?= 127.0.0.1
ROOT       ?= $(HOME)/.local/share/tarnwick
PROFILE     = $(ROOT)/WINDOWS/tarnwick.ini
WEB        ?=
JOBS       ?= $(shell nproc)
BENCH      ?=

.PHONY: run test deps deps-build build build-asan build-tsan build-fuzz fuzz clean format bench

# A new root's profile asks for the LF mailbox form, so that the first mailbox opens in mutt;
# the program's own default (no profile) stays the CR LF form.
run: deps-build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tarnwick tarnwick-trace
	@if [ ! -e "$(PROFILE)" ]; then \
	    mkdir -p "$(ROOT)/WINDOWS" && printf '[Pellandrix]\nFormat=mbox\n' > "$(PROFILE)" && \
	    echo "tarnwick: new root: wrote Format=mbox (the LF mailbox form mail readers read) into $(PROFILE)"; \
	fi
	@echo "tarnwick: listening on $(LISTEN):$(PORT) only (LISTEN=0.0.0.0 opens it to the LAN); root $(ROOT)"
	@echo "tarnwick: mailbox $(ROOT)/mail.txt, settings in $(PROFILE)"
	@echo "tarnwick: try  swaks --server $(LISTEN):$(PORT) --to you@example.com   (Ctrl-C stops)"
	@echo "tarnwick: read it with  mutt -R -f $(ROOT)/mail.txt  (with Format=mbox in the settings)"
	@echo "tarnwick: open the page whose address follows (the status window is at ...) in a browser"
	$(BUILD)/tarnwick --root "$(ROOT)" --port $(PORT) --listen $(LISTEN) $(if $(WEB),--web $(WEB))

# Every build and its tests, each suite run even when one before it failed; the failures are
# listed together at the end (scripts/test.sh), and the status is non-zero if any suite failed.
test: deps
	@BUILD=$(BUILD) ASAN_BUILD=$(ASAN_BUILD) TSAN_BUILD=$(TSAN_BUILD) FUZZ_BUILD=$(FUZZ_BUILD) \
	    JOBS=$(JOBS) MAKE="$(MAKE)" scripts/test.sh

deps-build:
	@scripts/deps.sh build

deps:
	@scripts/deps.sh test

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON \
	      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The threads (name look-ups, display writers) against the loop: every test but the trace
# program's daemon runs, which repeat the plain program's with the same threads, and the browser
# tests, whose page server runs on the loop's thread. Debug, so the layer checks its thread rules.
build-tsan:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)

# Only the fuzz target: the program and the layer instrumented for libFuzzer.
build-fuzz:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON \
	      -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target session_fuzz mime_fuzz

# The long run by hand (`make fuzz FUZZ_SECONDS=3600`), one worker per job; it carries on the
# corpus of the runs before it.
fuzz: deps build-fuzz
	cd $(FUZZ_BUILD)/tests/fuzz && ./session_fuzz -max_total_time=$(FUZZ_SECONDS) \
	    -fork=$(JOBS) $$(cat fuzz.args)

bench: deps-build build
	python3 bench/bench.py --binary $(BUILD)/tarnwick $(BENCH)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
