# The project's commands. CMake does the building; this file only names the jobs.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= 2

.PHONY: all deps build test sanitize lint format fuzz-build fuzz-smoke fuzz demo install install-service clean bench

all: build

deps:
	@./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Installs what is missing, builds, and runs every test.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVARNOLIX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The style and the bug-prone patterns: every file formatted as .clang-format
# says, and clang-tidy clean on the sources changed since TIDY_BASE.
TIDY_BASE ?= HEAD~1
lint: build
	@./scripts/install-deps --lint
	./scripts/check-format
	BUILD=$(BUILD) ./scripts/tidy-changed $(TIDY_BASE)

# Formats every C++ file in place.
format:
	@./scripts/install-deps --lint
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# A first transfer without a machine: installs what is missing, builds, sends
# the sample program to a simulated machine in punch mode and receives it back.
demo:
	BUILD=$(BUILD) JOBS=$(JOBS) ./scripts/demo

# The fuzz targets (clang, libFuzzer, ASan and UBSan); see fuzz/README.md.
fuzz-build:
	@./scripts/install-deps --fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVARNOLIX_FUZZ=ON -DVARNOLIX_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# Replays every saved corpus, then fuzzes each target for FUZZ_SMOKE_SECONDS.
FUZZ_SMOKE_SECONDS ?= 20
fuzz-smoke: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

# The longer run: FUZZ_SECONDS per target (FUZZ_TARGETS to pick some).
FUZZ_SECONDS ?= 600
fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The benchmarks print figures and never fail on a time: `make bench` runs all
# five, `make bench-NAME` one of them (line-efficiency, stop-on-xoff,
# wait-cost, send-cost, memory); BENCH_ARGS passes options to bench/run.
BENCH_BUILD ?= build-bench
bench: deps
	BENCH_BUILD=$(BENCH_BUILD) bench/run all $(BENCH_ARGS)

# The idle cost of vx serve with 32 machines listening (not part of `make bench`).
bench-service-idle: deps
	BENCH_BUILD=$(BENCH_BUILD) bench/service-idle $(BENCH_ARGS)

# The page's answers with a transfer log of 100,000 rows (not part of `make bench`).
bench-page-log: deps
	BENCH_BUILD=$(BENCH_BUILD) bench/page-log $(BENCH_ARGS)

bench-%: deps
	BENCH_BUILD=$(BENCH_BUILD) bench/run $* $(BENCH_ARGS)

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# vx and varnolix, then the system service: its user, unit and sample config.
install-service: install
	PREFIX=$(PREFIX) ./scripts/install-service

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
