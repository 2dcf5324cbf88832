# The README's commands. Every target runs the set-up first.
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench

setup:
	@sh scripts/setup.sh

build: setup
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# The sanitizer builds are part of the test run, not of what users get.
test: build
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j $(JOBS)
	cmake --preset linux-tsan >/dev/null
	cmake --build --preset linux-tsan -j $(JOBS)
	scripts/wine-run.sh cmd /c exit 0
	ctest --preset linux -j $(JOBS)
	ctest --preset linux-asan -j $(JOBS)
	ctest --preset linux-tsan -j $(JOBS)
	ctest --preset windows -j $(JOBS)
