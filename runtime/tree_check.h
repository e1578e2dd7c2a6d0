// Finds the flaws in a device tree that libfdt overlooks.

#pragma once

/// Returns false if the structure block is not 4-byte aligned, or if libfdt would accept a property
/// of negative length, and so leave the tree or never end. What libfdt itself reports as broken
/// passes. Ask before anything else walks a tree from outside.
///
/// It calls libfdt, so it needs ARMv5TE and the stack guard. It touches no global.
[[nodiscard]] bool tree_is_walkable(const void* tree);
