# The two set-up commands: `make run` and `make test`. Each installs what is missing for its
# task, configures and builds; then run starts the program here, test runs every test.
# The builds are the presets of CMakePresets.json: dev (build/), asan, fuzz, release.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all configure build programs run test install uninstall asan fuzz ci-release ci-clang \
        bench deb format format-check clean

all: build

# The program build: the programs only, no tests or benchmarks, unless build/ was already
# configured with them (by make test); building the menu builds its interpreter and archiver.
programs:
	@scripts/setup-deps.sh run
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake --preset dev -B $(BUILD) \
	  -DBUILD_TESTING=OFF -DCORVANDELIX_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target corvandelix

run: programs
	$(BUILD)/corvandelix

# Everything of the dev preset: the programs, tests and benchmarks.
configure:
	@scripts/setup-deps.sh run test
	@grep -qs '^BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt && \
	  grep -qs '^CORVANDELIX_BENCHMARKS:BOOL=ON' $(BUILD)/CMakeCache.txt || \
	  cmake --preset dev -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

# The menu in PREFIX/bin, its dos folder in PREFIX/lib/corvandelix/dos, the man pages in
# PREFIX/share/man/man1, the licence and notices in PREFIX/share/doc/corvandelix; DESTDIR
# stages the whole tree elsewhere (for packaging). Stripped: the self-extracting stub is
# copied into every NAME.EXE, and its debug data would be most of it.
PREFIX ?= /usr/local
DESTDIR ?=
install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# Removes exactly what the last install listed in its manifest (give the same DESTDIR).
uninstall:
	scripts/uninstall.sh $(BUILD)/install_manifest.txt "$(DESTDIR)"

# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	@scripts/setup-deps.sh run test
	cmake --preset asan
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 900

# Every fuzz target for FUZZ_SECONDS each, under the sanitizers (clang's libFuzzer).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/setup-deps.sh run fuzz
	cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

# CI's other compilers and build types: every test, warnings as errors.
ci-release:
	@scripts/setup-deps.sh run test
	cmake --preset ci-release
	cmake --build build-ci-release -j $(JOBS)
	ctest --test-dir build-ci-release -j $(JOBS) --output-on-failure --timeout 600

ci-clang:
	@scripts/setup-deps.sh run test fuzz
	cmake --preset ci-clang
	cmake --build build-clang -j $(JOBS)
	ctest --test-dir build-clang -j $(JOBS) --output-on-failure --timeout 600

# Every benchmark program, one table of figures with the target beside each.
bench: build
	scripts/run-bench.sh $(BUILD)

# The Debian package, from the release preset, into build-deb/.
deb:
	@scripts/setup-deps.sh run deb
	scripts/build-deb.sh build-deb

format:
	@scripts/setup-deps.sh test
	git ls-files '*.cc' '*.h' | xargs clang-format -i

format-check:
	@scripts/setup-deps.sh test
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-release build-ci-release build-clang build-deb
