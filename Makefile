# SPDX-License-Identifier: Apache-2.0
# The front door: `make run` and `make test` do all the set-up a fresh machine needs, each
# installing only what it uses (scripts/install-deps.sh says which set holds what).
JOBS ?= $(shell nproc)
# A test that has not ended after this many seconds fails, naming itself, instead of holding the
# whole run (a test with a longer bound of its own keeps it).
TEST_TIMEOUT ?= 300

# The build directory of the default preset, configured with the tests or without them; it is
# configured anew when it lacks what is asked for or the presets changed.
configure = @grep -qs '^LDAPCMD_TESTS:BOOL=$(1)' build/CMakeCache.txt && \
	[ build/build.ninja -nt CMakePresets.json ] || cmake --preset default -DLDAPCMD_TESTS=$(1)

.PHONY: all build test run fuzz bench deb clean
all: build

# Everything, the tests included.
build:
	@scripts/install-deps.sh test
	$(call configure,ON)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS)

# The shell and its library only; a tree configured with the tests keeps them.
run:
	@scripts/install-deps.sh run
	@grep -qs '^LDAPCMD_TESTS:BOOL=' build/CMakeCache.txt || cmake --preset default -DLDAPCMD_TESTS=OFF
	cmake --build build -j $(JOBS) --target ldapcmd ldapsh
	@build/bin/ldapsh

fuzz:
	@scripts/install-deps.sh fuzz
	scripts/ci-fuzz.sh $${FUZZ_SECONDS:-600}

# Benchmarks in a release build of their own (build-bench); prints one table. Not part of test.
bench:
	@scripts/install-deps.sh bench
	JOBS=$(JOBS) scripts/bench.sh

# The Debian packages, built in a clean tree (build-deb) and checked with lintian; with
# DEB_BUILD_OPTIONS=nocheck the package build leaves its tests out.
deb:
	@scripts/install-deps.sh deb
	JOBS=$(JOBS) scripts/make-deb.sh build-deb

clean:
	rm -rf build build-*
