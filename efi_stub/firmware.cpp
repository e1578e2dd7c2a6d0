#include "efi_stub/firmware.h"

#include <cstring>
#include <span>

EFI_SYSTEM_TABLE* system_table;

EFI_BOOT_SERVICES& boot_services() { return *system_table->BootServices; }
EFI_RUNTIME_SERVICES& runtime_services() { return *system_table->RuntimeServices; }

EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void*& interface) {
  return boot_services().HandleProtocol(handle, &guid, &interface);
}

void* find_protocol(EFI_HANDLE handle, const EFI_GUID& guid) {
  void* interface = nullptr;
  return handle_protocol(handle, guid, interface) == EFI_SUCCESS ? interface : nullptr;
}

void* locate_protocol(const EFI_GUID& guid) {
  void* interface = nullptr;
  const EFI_STATUS status = boot_services().LocateProtocol(&guid, nullptr, &interface);
  return status == EFI_SUCCESS ? interface : nullptr;
}

EFI_STATUS locate_handles(const EFI_GUID& guid, UINTN& size, EFI_HANDLE* handles) {
  return boot_services().LocateHandle(ByProtocol, &guid, nullptr, &size, handles);
}

pool_block::~pool_block() {
  if (block_ != nullptr) {
    boot_services().FreePool(block_);
  }
}

EFI_STATUS pool_block::allocate(EFI_MEMORY_TYPE type, uint32_t size) {
  const EFI_STATUS status = boot_services().AllocatePool(type, size, &block_);
  if (status != EFI_SUCCESS) {
    block_ = nullptr;
  }
  return status;
}

EFI_STATUS pool_block::publish(const EFI_GUID& guid) {
  const EFI_STATUS status = boot_services().InstallConfigurationTable(&guid, block_);
  if (status == EFI_SUCCESS) {
    block_ = nullptr;
  }
  return status;
}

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
