# A thin front over the CMake presets.
MODEL ?= vtx_alpha
DESTDIR ?=
ONLY ?=
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all release debug demo test test-asan test-tsan bench lint format fuzz install deps clean

all: release

deps:
	@scripts/install-deps

release: deps
	cmake --preset release -DVTX_MODEL=$(MODEL) >/dev/null
	cmake --build --preset release -j $(JOBS) --target device

debug: deps
	cmake --preset debug -DVTX_MODEL=$(MODEL) >/dev/null
	cmake --build --preset debug -j $(JOBS)

# A few two-sided sheets from the simulated network scanner through the example caller and device manager.
demo: deps
	cmake --preset release -DVTX_MODEL=$(MODEL) >/dev/null
	cmake --build --preset release -j $(JOBS) --target device scan_caller devicemanager demo
	build/release/tests/demo $(CURDIR)/build/demo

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

install: release
	DESTDIR=$(DESTDIR) cmake --install build/release

lint: deps
	scripts/lint check

format:
	scripts/lint format

clean:
	rm -rf build
