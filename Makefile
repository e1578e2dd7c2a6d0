# The front door. CMake does the building; all that is generated lands in build/.

SHELL := bash
.SHELLFLAGS := -o pipefail -c

# Debian's Python sees Debian's modules, and need not be the first on PATH.
PYTHON := /usr/bin/python3
FUZZ_SECONDS ?= 20
export PYTHONDONTWRITEBYTECODE := 1

# File names reach the tool through the environment, so that neither make nor a shell reads them.
override KERNEL := $(value KERNEL)
override KERNEL_BSS_SIZE := $(value KERNEL_BSS_SIZE)
override IMAGE := $(value IMAGE)
export KERNEL KERNEL_BSS_SIZE IMAGE

CXX_FILES = $(shell find boot efi_stub include runtime tests xz -name '*.cpp' -o -name '*.h')

.PHONY: help run test image bench fuzz lint format clean setup target host

help: ## this list
	@sed -n 's/^\([a-z]*\):.*## \(.*\)/make \1\t\2/p' Makefile | expand -t 14

run: target ## boot the sample kernel in QEMU, from a boot loader and from UEFI firmware
	@$(PYTHON) -m tools.run

test: target host ## every test, on the host and on emulated machines
	@build/host/tests/host/host_tests --gtest_brief=1
	@$(PYTHON) -m pytest

image: target ## wrap a flat kernel: KERNEL=file [KERNEL_BSS_SIZE=n] IMAGE=file
	@$(PYTHON) -m tools.make_image --kernel="$$KERNEL" --bss-size="$$KERNEL_BSS_SIZE" --image="$$IMAGE"

bench: target ## count a boot's instructions and the image's bytes; fails above their budgets
	@$(PYTHON) -m tools.bench

fuzz: host ## run each fuzzer for FUZZ_SECONDS (20)
	@$(PYTHON) -m tools.fuzz $(FUZZ_SECONDS)

lint: target host ## check the formatting, and run clang-tidy and flake8
	@clang-format --dry-run --Werror $(CXX_FILES)
	@$(PYTHON) -m black --quiet --check --diff tools tests
	@$(PYTHON) -m flake8 tools tests
	@$(PYTHON) -m tools.tidy $(CXX_FILES)

format: setup ## format the C++ and the Python
	@clang-format -i $(CXX_FILES)
	@$(PYTHON) -m black --quiet tools tests

clean: ## remove all that was generated
	rm -rf build

# The locks let several make commands run side by side in one checkout.
setup:
	@flock packages.txt tools/setup.sh

target host: setup
	@flock build/$@.lock sh -c '[ -f build/$@/build.ninja ] || cmake --preset $@ >/dev/null'
	@flock build/$@.lock cmake --build build/$@ -- --quiet | sed '/no work to do/d'
