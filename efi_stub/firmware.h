// The way to the firmware: its services, its protocols, and pool memory with an owner.

#pragma once

#include <cstdint>
#include <memory>

#include "efi_stub/efi_types.h"

/// Stored first thing at the entry.
extern EFI_SYSTEM_TABLE* system_table;

inline EFI_BOOT_SERVICES& boot_services() { return *system_table->BootServices; }
inline EFI_RUNTIME_SERVICES& runtime_services() { return *system_table->RuntimeServices; }

template <typename Protocol>
[[nodiscard]] EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID& guid,
                                         Protocol*& interface) {
  return boot_services().HandleProtocol(handle, &guid, reinterpret_cast<void**>(&interface));
}

/// The firmware's first instance of a protocol, or null.
template <typename Protocol>
Protocol* locate_protocol(const EFI_GUID& guid) {
  void* interface = nullptr;
  const EFI_STATUS status = boot_services().LocateProtocol(&guid, nullptr, &interface);
  return status == EFI_SUCCESS ? static_cast<Protocol*>(interface) : nullptr;
}

/// Lists the handles that have a protocol; `size` is in bytes. With 0 and no buffer, asks the size.
[[nodiscard]] EFI_STATUS locate_handles(const EFI_GUID& guid, UINTN& size, EFI_HANDLE* handles);

struct pool_deleter {
  void operator()(void* block) const;
};

/// Owns a pool block. None may be destroyed once boot services have ended: the hand-back, which
/// never returns, sees to that.
template <typename T>
using pool_ptr = std::unique_ptr<T, pool_deleter>;

template <typename T>
[[nodiscard]] EFI_STATUS alloc_pool(EFI_MEMORY_TYPE type, uint32_t size, pool_ptr<T>& owner) {
  void* block = nullptr;
  const EFI_STATUS status = boot_services().AllocatePool(type, size, &block);
  if (status == EFI_SUCCESS) {
    owner.reset(static_cast<T*>(block));
  }
  return status;
}

/// Installs a record as a configuration table. On success it is the kernel's, and `record` is
/// empty.
template <typename T>
EFI_STATUS publish_table(const EFI_GUID& guid, pool_ptr<T>& record) {
  const EFI_STATUS status = boot_services().InstallConfigurationTable(&guid, record.get());
  if (status == EFI_SUCCESS) {
    static_cast<void>(record.release());
  }
  return status;
}

/// Takes a published record back: removes its entry, then frees it.
void withdraw_table(const EFI_GUID& guid, void* record);

/// The first configuration table with this GUID, or null.
void* find_config_table(const EFI_GUID& guid);
