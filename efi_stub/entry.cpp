#include "efi_stub/entry.h"

#include <algorithm>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/framebuffer.h"
#include "efi_stub/handover.h"
#include "efi_stub/initrd.h"
#include "efi_stub/kernel_region.h"
#include "efi_stub/load_options.h"
#include "efi_stub/memory.h"
#include "efi_stub/options.h"
#include "efi_stub/processor_state.h"
#include "efi_stub/random_seed.h"
#include "efi_stub/stub.h"
#include "efi_stub/tpm_log.h"
#include "runtime/address.h"

namespace {

/// Its options apply when the firmware gives none.
constexpr char DEFAULT_COMMAND_LINE[] = "";

// The RAM disk must lie within this reach of the kernel's rounded-down address.
constexpr uint32_t INITRD_REACH = 0x20000000;
constexpr uint32_t INITRD_REACH_ALIGN = 0x400000;

/// The line is never freed once it has been parsed.
EFI_STATUS prepare_command_line(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                const char*& line_out) {
  int32_t size = 0;
  pool_ptr<char> line(load_options_to_utf8(loaded_image, size));
  if (line.get() == nullptr) {
    stub_print(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS status = *line == '\0' ? parse_stub_options(DEFAULT_COMMAND_LINE) : EFI_SUCCESS;
  if (status == EFI_SUCCESS) {
    status = parse_stub_options(line.get());
  }
  if (status != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to parse options\n");
    return status;
  }
  line_out = line.release();
  return EFI_SUCCESS;
}

/// Returns the published record, or null if there is no display to describe.
framebuffer_record* publish_framebuffer() {
  UINTN size = 0;
  if (locate_handles(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  framebuffer_record* record = alloc_framebuffer_table();
  if (record != nullptr &&
      setup_gop_framebuffer(*record, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
    free_framebuffer_table(record);
    return nullptr;
  }
  return record;
}

uint32_t initrd_hard_limit(uint32_t image_addr) {
  const uint32_t base = align_down(image_addr, INITRD_REACH_ALIGN);
  return base + std::min(INITRD_REACH, HIGHEST_ADDRESS - base);
}

void apply_runtime_properties() {
  const auto* properties =
      static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_config_table(EFI_RT_PROPERTIES_TABLE_GUID));
  if (properties != nullptr &&
      (properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) {
    stub_options.novamap = true;
  }
}

void publish_memreserve() {
  pool_ptr<memreserve_record> record;
  if (record.allocate(EfiLoaderData, sizeof *record) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  *record = {};
  if (record.publish(MEMRESERVE_TABLE_GUID) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
  }
}

EFI_STATUS run_boot_sequence(EFI_HANDLE image, const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                             uint32_t image_addr, const char* command_line) {
  if (const EFI_STATUS status = check_boot_processor_state()) {
    return status;
  }
  // The kernel can do without any of these, so each reports its own failure and the boot goes on.
  framebuffer_record* framebuffer = publish_framebuffer();
  publish_tpm_event_log();
  load_initrd_image(&loaded_image, HIGHEST_ADDRESS, initrd_hard_limit(image_addr), nullptr);
  publish_random_seed();
  apply_runtime_properties();
  publish_memreserve();

  const EFI_STATUS status =
      build_dtb_and_exit_firmware(image, loaded_image, image_addr, command_line);
  free_framebuffer_table(framebuffer);
  return status;
}

}  // namespace

EFI_STATUS uefi_image_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE* table) {
  system_table = table;
  if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  if (const EFI_STATUS status =
          handle_protocol(image, EFI_LOADED_IMAGE_PROTOCOL_GUID, loaded_image)) {
    stub_print(LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }
  const char* command_line = nullptr;
  if (const EFI_STATUS status = prepare_command_line(*loaded_image, command_line)) {
    return status;
  }
  stub_print(LOG_INFO "Booting Tavik Kernel...\n");

  uint32_t image_addr = 0;
  uint32_t reserve_addr = 0;
  uint32_t reserve_size = 0;
  if (const EFI_STATUS status = reserve_kernel_region(image_addr, reserve_addr, reserve_size)) {
    stub_print(LOG_ERROR "ERROR: Failed to relocate kernel\n");
    return status;
  }
  const EFI_STATUS status = run_boot_sequence(image, *loaded_image, image_addr, command_line);
  free_pages_sized(reserve_size, reserve_addr);
  return status;
}
