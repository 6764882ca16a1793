# The two commands: `make run` starts the studio, `make test` builds and runs every test.
# Both install missing Debian packages first (tools/setup.sh, as root or through sudo).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all setup configure build run test bench clean

all: build

setup:
	@bash tools/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash tools/run-studio.sh $(BUILD)

test: build
	@bash tools/run-tests.sh $(BUILD)

bench: build
	@bash tools/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD).configure.log
