# The two set-up commands: `make run` and `make test`. Both install what is missing,
# configure and build; then run starts the program here, test runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test install uninstall asan fuzz bench format format-check clean

all: build

deps:
	@scripts/setup-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/corvandelix

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

# The menu in PREFIX/bin, its dos folder in PREFIX/lib/corvandelix/dos, the man page in
# PREFIX/share/man/man1; DESTDIR stages the whole tree elsewhere (for packaging). Stripped:
# the self-extracting stub is copied into every NAME.EXE, and its debug data would be most of it.
PREFIX ?= /usr/local
DESTDIR ?=
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# Removes exactly what the last install listed in its manifest (give the same DESTDIR).
uninstall:
	scripts/uninstall.sh $(BUILD)/install_manifest.txt "$(DESTDIR)"

# The same tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build-asan -DCORVANDELIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 900

# Every fuzz target for FUZZ_SECONDS each, under the sanitizers (clang's libFuzzer).
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCORVANDELIX_FUZZ=ON -DCORVANDELIX_SANITIZE=ON -DCORVANDELIX_TESTS=OFF \
	  -DCORVANDELIX_WERROR=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

# Every benchmark program, one table of figures with the target beside each.
bench: build
	scripts/run-bench.sh $(BUILD)

format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

format-check:
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) build-asan build-fuzz
