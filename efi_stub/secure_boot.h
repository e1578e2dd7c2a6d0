// Finds out whether UEFI Secure Boot is in force.

#pragma once

#include <cstdint>

#include "efi_stub/efi_types.h"

/// The vendor of "MokSBStateRT", through which a machine's owner waives the checks.
constexpr EFI_GUID MOK_STATE_VARIABLE_GUID =
    make_guid(0x605dab50, 0xe046, 0x4300, 0xabb6, 0x3dd810dd8b23);

enum secure_boot_mode : uint32_t {
  SECURE_BOOT_UNDETERMINED = 1,  ///< To be treated as enabled.
  SECURE_BOOT_DISABLED = 2,
  SECURE_BOOT_ENABLED = 3,
};

/// Says so on the console unless the answer is SECURE_BOOT_DISABLED.
secure_boot_mode query_secure_boot_mode();
