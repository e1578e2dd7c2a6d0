// Keeps devices from writing to memory while the kernel takes over.

#pragma once

/// Stops the firmware's drivers for the devices behind PCI bridges, VGA displays excepted, and then
/// turns off bus mastering on every bridge. Reports or passes over failures, and does what it can.
void disable_pci_bridge_mastering();
