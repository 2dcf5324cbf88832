# The README's commands. Every target first installs what it needs (scripts/setup.sh TARGET).
JOBS ?= $(shell nproc)

.PHONY: demo check build test bench kit package fuzz format-check tidy soak

# A scripted session against the simulated chassis; needs no root, touches only build/. Its own
# build folder without the tests and benchmarks, so that it needs only a compiler, CMake, Boost
# and Python.
demo:
	@sh scripts/setup.sh demo
	cmake --preset linux-demo >/dev/null
	cmake --build --preset linux-demo -j $(JOBS) --target chassisroute qv7730sim
	sh scripts/demo.sh build/linux-demo

# The quick daily loop: the Linux build and its native suite.
check:
	@sh scripts/setup.sh check
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)
	ctest --preset linux -j $(JOBS)

build:
	@sh scripts/setup.sh build
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS)
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# Every C and C++ file as clang-format makes it.
format-check:
	@sh scripts/setup.sh format-check
	sh scripts/check-format.sh

# clang-tidy on the library, the tools and the simulation, over the compilation database of the
# linux preset.
tidy:
	@sh scripts/setup.sh tidy
	cmake --preset linux >/dev/null
	cmake --build --preset linux -j $(JOBS) --target qv7730tr_codes
	JOBS=$(JOBS) sh scripts/tidy.sh build/linux

# The sanitizer builds are part of the test run, not of what users get.
test:
	@sh scripts/setup.sh test
	$(MAKE) --no-print-directory format-check tidy build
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
	sh scripts/service-sanitized.sh build/linux-asan
	sh scripts/service-sanitized.sh build/linux-tsan
	ctest --preset windows -j $(JOBS)
	$(MAKE) --no-print-directory kit
	ctest --preset windows-kit
	scripts/wine-run.sh --stop-server
	sh scripts/fuzz.sh short build/linux-fuzz
	sh python/run-tests.sh build/linux

# Release build, then the benchmarks; prints the ratios (BENCHMARKS.md explains them).
bench:
	@sh scripts/setup.sh bench
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release -j $(JOBS)
	sh bench/run.sh build/linux-release

# The soak at its full counts over the Release build: 10 million requests, 2 million openings
# and closings, 200,000 Initialize/Finalize cycles; fails when memory, descriptors or threads grow.
soak:
	@sh scripts/setup.sh check
	cmake --preset linux-release >/dev/null
	cmake --build --preset linux-release -j $(JOBS) --target qv7730tr_soak
	build/linux-release/qv7730tr_soak

# The Windows kit: the Release build's install rules zipped by CPack,
# build/windows-kit/qv7730tr-<version>-windows-x64.zip, and the MSI made from that zip beside it.
kit:
	@sh scripts/setup.sh kit
	cmake --preset windows-kit >/dev/null
	cmake --build --preset windows-kit -j $(JOBS)
	cpack --preset windows-kit >/dev/null

# The five Debian packages (dpkg-buildpackage, lintian), the wheel and the Windows kit (zip, MSI), in
# build/packages/; then the packages installed, used and purged in a throwaway Debian root.
package:
	@sh scripts/setup.sh package
	JOBS=$(JOBS) sh packaging/build-packages.sh
	sh packaging/build-wheel.sh build/packages >/dev/null
	$(MAKE) --no-print-directory kit
	cp build/windows-kit/qv7730tr-*-windows-x64.zip build/windows-kit/qv7730tr-*-windows-x64.msi build/packages/
	sh packaging/check-debs.sh build/packages

# The fuzz targets side by side, FUZZ_SECONDS (default 600) each, on a corpus kept in build/.
fuzz:
	@sh scripts/setup.sh fuzz
	cmake --preset linux-fuzz >/dev/null
	cmake --build --preset linux-fuzz -j $(JOBS)
	sh scripts/fuzz.sh long build/linux-fuzz
