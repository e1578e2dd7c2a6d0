// The way to the firmware: its services, its protocols, and pool memory with an owner.

#pragma once

#include <cstdint>
#include <utility>

#include "efi_stub/efi_types.h"

/// Stored first thing at the entry.
extern EFI_SYSTEM_TABLE* system_table;

// A call is shorter than finding `system_table` anew at each of these routines' many uses.
[[gnu::noinline]] EFI_BOOT_SERVICES& boot_services();
[[gnu::noinline]] EFI_RUNTIME_SERVICES& runtime_services();

[[nodiscard]] EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void*& interface);

template <typename Protocol>
[[nodiscard]] EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID& guid,
                                         Protocol*& interface) {
  return handle_protocol(handle, guid, reinterpret_cast<void*&>(interface));
}

/// The same, with null for any failure.
void* find_protocol(EFI_HANDLE handle, const EFI_GUID& guid);

/// The firmware's first instance of a protocol, or null.
void* locate_protocol(const EFI_GUID& guid);

/// Lists the handles that have a protocol; `size` is in bytes. With 0 and no buffer, asks the size.
[[nodiscard]] EFI_STATUS locate_handles(const EFI_GUID& guid, UINTN& size, EFI_HANDLE* handles);

/// Owns a pool block. None may be destroyed once boot services have ended: the hand-back, which
/// never returns, sees to that.
class pool_block {
 public:
  explicit pool_block(void* block = nullptr) : block_(block) {}
  pool_block(const pool_block&) = delete;
  pool_block& operator=(const pool_block&) = delete;
  ~pool_block();

  /// For an owner that is still empty.
  [[nodiscard]] EFI_STATUS allocate(EFI_MEMORY_TYPE type, uint32_t size);

  /// Installs the block as a configuration table. On success it is the kernel's, and this is empty.
  EFI_STATUS publish(const EFI_GUID& guid);

 protected:
  void* block_;
};

/// A pool_block with a type. All of these share one copy of its code.
template <typename T>
class pool_ptr : public pool_block {
 public:
  using pool_block::pool_block;

  [[nodiscard]] T* get() const { return static_cast<T*>(block_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

  /// Gives up the block without freeing it.
  [[nodiscard]] T* release() { return static_cast<T*>(std::exchange(block_, nullptr)); }
};

/// Takes a published record back: removes its entry, then frees it.
void withdraw_table(const EFI_GUID& guid, void* record);

/// The first configuration table with this GUID, or null.
void* find_config_table(const EFI_GUID& guid);
