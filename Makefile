# The front door: `make run` and `make test` do all the set-up a fresh machine needs.
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run fuzz clean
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

clean:
	rm -rf build build-*
