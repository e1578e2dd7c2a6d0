// Tells the kernel in which mode and MMU state the firmware ran the stub.

#pragma once

#include "efi_stub/efi_types.h"

/// Shows and publishes the state at the start. Refuses, with EFI_UNSUPPORTED, a processor without
/// the long-descriptor translation format. Reports its failures and leaves nothing behind then.
[[nodiscard]] EFI_STATUS check_boot_processor_state();

/// Completes the record of a successful check. Calls no firmware service.
void record_exit_processor_state();
