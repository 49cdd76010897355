# A thin front over the CMake presets.
MODEL ?= vtx_alpha
DESTDIR ?=
ONLY ?=
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all release debug demo first-scan test test-asan test-tsan bench lint format fuzz install deps clean

all: release

deps:
	@scripts/install-deps

release: deps
	cmake --preset release -DVTX_MODEL=$(MODEL) >/dev/null
	cmake --build --preset release -j $(JOBS) --target device

debug: deps
	cmake --preset debug -DVTX_MODEL=$(MODEL) >/dev/null
	cmake --build --preset debug -j $(JOBS)

# A few two-sided sheets from the simulated network scanner through the example caller and device manager; with
# CALLER=program, through that program instead, which gets the installed library's path as its argument.
demo: deps
	cmake --preset release -DVTX_MODEL=$(MODEL) >/dev/null
	cmake --build --preset release -j $(JOBS) --target device scan_caller first_scan devicemanager demo
	build/release/tests/demo $(CURDIR)/build/demo $(if $(CALLER),--caller $(abspath $(CALLER)))

# The README's first scan against the simulated scanner.
first-scan:
	$(MAKE) demo CALLER=build/release/examples/first_scan

test: debug
	ctest --preset debug

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# Threads and connections under the thread sanitizer.
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

bench: deps
	cmake --preset release -DVTX_MODEL=$(MODEL) >/dev/null
	cmake --build --preset release -j $(JOBS)
	scripts/run-bench build/release $(ONLY)

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz build/fuzz $${FUZZ_SECONDS:-60}

# The build stays configured for the model it had (or the default): a later plain cmake --install installs that.
install: deps
	@previous=$$(sed -n 's/^VTX_MODEL:STRING=//p' build/release/CMakeCache.txt 2>/dev/null); \
	cmake --preset release -DVTX_MODEL=$(MODEL) >/dev/null && \
	cmake --build --preset release -j $(JOBS) --target device && \
	DESTDIR=$(DESTDIR) cmake --install build/release; status=$$?; \
	cmake --preset release -DVTX_MODEL=$${previous:-vtx_alpha} >/dev/null || status=1; \
	exit $$status

lint: deps
	scripts/lint check

format:
	scripts/lint format

clean:
	rm -rf build
