# SPDX-License-Identifier: Apache-2.0
# The front door: `make run` and `make test` do all the set-up a fresh machine needs.
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run fuzz bench clean
all: build

deps:
	@scripts/install-deps.sh

build/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset default

configure: build/build.ninja

build: deps configure
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

run: build
	@if [ -x build/bin/ldapsh ]; then build/bin/ldapsh; else build/bin/ldapcmd-demo; fi

fuzz: deps
	scripts/ci-fuzz.sh $${FUZZ_SECONDS:-600}

# Benchmarks in a release build of their own (build-bench); prints one table. Not part of test.
bench: deps
	JOBS=$(JOBS) scripts/bench.sh

clean:
	rm -rf build build-*
