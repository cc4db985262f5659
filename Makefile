# Two entry points: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
BUILD_ASAN ?= build-asan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Line tables are enough for backtraces and halve the compile time of full
# debug information; the sanitizer build runs at -O1, as the sanitizers advise.
OPT_FLAGS  ?= -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ASAN_OPT_FLAGS ?= -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

.PHONY: all setup build build-asan run test package clean
all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(OPT_FLAGS) -DTRELVIX_SHELL=ON >/dev/null
	@cmake --build $(BUILD)

build-asan: setup
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_FLAGS) $(ASAN_OPT_FLAGS) -DTRELVIX_SANITIZE=ON -DTRELVIX_SHELL=OFF >/dev/null
	@cmake --build $(BUILD_ASAN)

run: build
	@$(BUILD)/trelvix

test: build build-asan
	@BUILD=$(BUILD) BUILD_ASAN=$(BUILD_ASAN) scripts/test

# A Debian package of the program, in $(BUILD)/.
package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
