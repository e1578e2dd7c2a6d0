#include "efi_stub/pci.h"

#include <span>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"

namespace {

constexpr uint32_t PCI_COMMAND_OFFSET = 0x04;
constexpr uint16_t PCI_COMMAND_BUS_MASTER = 1 << 2;
constexpr uint32_t PCI_CLASS_OFFSET = 0x0A;
constexpr uint16_t PCI_CLASS_VGA = 0x0300;
constexpr uint16_t PCI_CLASS_PCI_BRIDGE = 0x0604;

EFI_PCI_IO_PROTOCOL* open_device(EFI_HANDLE handle) {
  return static_cast<EFI_PCI_IO_PROTOCOL*>(find_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID));
}

bool read_config(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t& value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, &value) == EFI_SUCCESS;
}

bool is_behind_bridge(EFI_PCI_IO_PROTOCOL* pci) {
  UINTN bus = 0;
  UINTN unused = 0;
  return pci->GetLocation(pci, &unused, &bus, &unused, &unused) == EFI_SUCCESS && bus != 0;
}

/// A VGA display keeps its driver, since its framebuffer is handed to the kernel.
void disconnect_if_behind_bridge(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = open_device(handle);
  uint16_t device_class = 0;
  if (pci != nullptr && is_behind_bridge(pci) && read_config(pci, PCI_CLASS_OFFSET, device_class) &&
      device_class != PCI_CLASS_VGA) {
    boot_services().DisconnectController(handle, nullptr, nullptr);
  }
}

void stop_mastering_if_bridge(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = open_device(handle);
  uint16_t device_class = 0;
  uint16_t command = 0;
  if (pci == nullptr || !read_config(pci, PCI_CLASS_OFFSET, device_class) ||
      device_class != PCI_CLASS_PCI_BRIDGE || !read_config(pci, PCI_COMMAND_OFFSET, command) ||
      (command & PCI_COMMAND_BUS_MASTER) == 0) {
    return;
  }
  command &= ~PCI_COMMAND_BUS_MASTER;
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
  }
}

void report_no_handles() { stub_print(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n"); }

}  // namespace

void disable_pci_bridge_mastering() {
  UINTN size = 0;
  const EFI_STATUS status = locate_handles(EFI_PCI_IO_PROTOCOL_GUID, size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) {
    if (status != EFI_SUCCESS && status != EFI_NOT_FOUND) {
      report_no_handles();
    }
    return;
  }
  pool_ptr<EFI_HANDLE> buffer;
  if (buffer.allocate(EfiLoaderData, size) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  if (locate_handles(EFI_PCI_IO_PROTOCOL_GUID, size, buffer.get()) != EFI_SUCCESS) {
    report_no_handles();
    return;
  }
  // All drivers first: one may still need its device's DMA in order to stop.
  const std::span handles(buffer.get(), size / sizeof(EFI_HANDLE));
  for (EFI_HANDLE handle : handles) {
    disconnect_if_behind_bridge(handle);
  }
  for (EFI_HANDLE handle : handles) {
    stop_mastering_if_bridge(handle);
  }
}
