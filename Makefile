# The README's commands. Every target runs the set-up first.
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench package fuzz format-check

setup:
	@sh scripts/setup.sh

# A scripted session against the simulated chassis; needs no root, touches only build/.
demo: setup
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) --target chassisroute qv7730sim
	sh scripts/demo.sh build/linux

build: setup
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# Every C and C++ file as clang-format makes it.
format-check: setup
	sh scripts/check-format.sh

# The sanitizer builds are part of the test run, not of what users get.
test: format-check build
	cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan -j $(JOBS)
	cmake --preset linux-tsan >/dev/null
	cmake --build --preset linux-tsan -j $(JOBS)
	cmake --preset linux-fuzz >/dev/null
	cmake --build --preset linux-fuzz -j $(JOBS)
	scripts/wine-run.sh cmd /c exit 0
	ctest --preset linux -j $(JOBS)
	ctest --preset linux-asan -j $(JOBS)
	ctest --preset linux-tsan -j $(JOBS)
	ctest --preset windows -j $(JOBS) --repeat until-pass:2
	sh scripts/fuzz.sh short build/linux-fuzz
	sh python/run-tests.sh build/linux

# Release build, then the benchmarks; prints the ratios (BENCHMARKS.md explains them).
bench: setup
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release -j $(JOBS)
	sh bench/run.sh build/linux-release

# The Debian package (with a lintian run) and the Windows host kit.
package: setup
	cmake --preset linux-package >/dev/null
	cmake --build --preset linux-package -j $(JOBS)
	cd build/linux-package && cpack
	lintian --tag-display-limit 0 --suppress-tags-from-file packaging/debian/lintian-explained build/linux-package/packages/*.deb
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS) --target windows_kit

# The fuzz targets side by side, FUZZ_SECONDS (default 600) each, on a corpus kept in build/.
fuzz: setup
	cmake --preset linux-fuzz >/dev/null
	cmake --build --preset linux-fuzz -j $(JOBS)
	sh scripts/fuzz.sh long build/linux-fuzz
