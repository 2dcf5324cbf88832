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

test: build
	scripts/wine-run.sh cmd /c exit 0
	ctest --preset linux -j $(JOBS)
	ctest --preset windows -j $(JOBS)
