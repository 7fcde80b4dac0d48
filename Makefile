# make run  : install what is missing, build the programs optimized and without sanitizers (no tests)
#             in build-release/, prepare the program folder run/ and start Dorvex
# make test : install what is missing, build everything with the sanitizers in build/ and run the
#             whole test suite
BUILD     ?= build
SANITIZE  ?= ON
RUN_BUILD ?= build-release
JOBS      ?= $(shell nproc)

.PHONY: all deps configure build programs test run bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DDORVEX_SANITIZE=$(SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The programs and script modules without the tests, optimized: what `make run` and the first
# day need, and what a server that runs for months should be.
programs: deps
	@cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_SANITIZE=OFF -DDORVEX_TESTS=OFF >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS) --target programs

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: programs
	@bash scripts/run-server.sh $(RUN_BUILD)/bin/Dorvex run

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEX_SANITIZE=OFF -DDORVEX_TESTS=OFF -DDORVEX_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bin/bench_*; do $$b; done
	@for p in bench/*.py; do DORVEX_BIN_DIR=build-bench/bin /usr/bin/python3 $$p; done

clean:
	rm -rf $(BUILD) $(RUN_BUILD) build-bench
