// Checks the entry code's guess at the start of RAM against the boot loader's device tree.
//
// It runs before the global offset table is patched and the zero-initialised data is cleared, so
// it may touch no global but libfdt's stack guard. It only reads the tree.

#pragma once

#include <cstdint>

/// Returns the lowest usable RAM address below 4 GiB, rounded up to 2 MiB. Returns `guess` when the
/// tree confirms it, or when `fdt` is null, no tree, unsafe to walk, or of no help.
extern "C" uint32_t dt_ram_start(uint32_t guess, const void* fdt);
