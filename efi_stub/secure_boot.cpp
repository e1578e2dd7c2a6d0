#include "efi_stub/secure_boot.h"

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"

namespace {

EFI_STATUS read_byte_variable(const char16_t* name, const EFI_GUID& vendor, uint8_t& value,
                              uint32_t* attributes = nullptr) {
  UINTN size = sizeof value;
  return runtime_services().GetVariable(name, &vendor, attributes, &size, &value);
}

bool in_setup_mode() {
  uint8_t setup_mode = 0;
  read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, setup_mode);
  return setup_mode == 1;
}

/// Only a volatile variable counts: a lasting one could have been left by any operating system.
bool waived_by_owner() {
  uint8_t waived = 0;
  uint32_t attributes = 0;
  return read_byte_variable(u"MokSBStateRT", MOK_STATE_VARIABLE_GUID, waived, &attributes) ==
             EFI_SUCCESS &&
         (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && waived == 1;
}

}  // namespace

secure_boot_mode query_secure_boot_mode() {
  uint8_t secure_boot = 0;
  const EFI_STATUS status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, secure_boot);
  if (status == EFI_NOT_FOUND) {
    return SECURE_BOOT_DISABLED;
  }
  if (status != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return SECURE_BOOT_UNDETERMINED;
  }
  if (in_setup_mode() || secure_boot == 0 || waived_by_owner()) {
    return SECURE_BOOT_DISABLED;
  }
  stub_print(LOG_INFO "UEFI Secure Boot is enabled.\n");
  return SECURE_BOOT_ENABLED;
}
