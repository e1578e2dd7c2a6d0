#include "efi_stub/firmware.h"

#include <cstring>
#include <span>

EFI_SYSTEM_TABLE* system_table;

EFI_STATUS locate_handles(const EFI_GUID& guid, UINTN& size, EFI_HANDLE* handles) {
  return boot_services().LocateHandle(ByProtocol, &guid, nullptr, &size, handles);
}

void pool_deleter::operator()(void* block) const { boot_services().FreePool(block); }

void withdraw_table(const EFI_GUID& guid, void* record) {
  boot_services().InstallConfigurationTable(&guid, nullptr);
  boot_services().FreePool(record);
}

void* find_config_table(const EFI_GUID& guid) {
  for (const EFI_CONFIGURATION_TABLE& entry :
       std::span(system_table->ConfigurationTable, system_table->NumberOfTableEntries)) {
    if (memcmp(&entry.VendorGuid, &guid, sizeof guid) == 0) {
      return entry.VendorTable;
    }
  }
  return nullptr;
}
