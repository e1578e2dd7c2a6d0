#include "efi_stub/handover.h"

#include "efi_stub/console.h"
#include "efi_stub/exit_firmware.h"
#include "efi_stub/handover_tree.h"
#include "efi_stub/memory.h"
#include "efi_stub/processor_state.h"
#include "efi_stub/stub.h"
#include "include/handback.h"
#include "runtime/stack_guard.h"

namespace {

/// Its owners clean up after a failure. On success it does not return, so they never run.
EFI_STATUS hand_over(EFI_HANDLE image, const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                     uint32_t image_addr, const char* command_line) {
  final_map_context context;
  if (!stub_options.novamap) {
    if (const EFI_STATUS status = alloc_runtime_map(context.runtime_map)) {
      stub_print(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
      return status;
    }
  }
  page_block tree_files;
  page_block tree;
  if (!build_handover_tree(loaded_image, command_line, tree_files, tree)) {
    return EFI_LOAD_ERROR;
  }
  context.handover_tree = tree.data();
  if (leave_boot_services(image, context, on_final_memory_map) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Exit boot services failed.\n");
    return EFI_LOAD_ERROR;
  }

  if (!stub_options.novamap) {
    set_virtual_address_map(context);
  }
  record_exit_processor_state();
  uefi_continue_boot(image_addr, tree.data(), tree_total_size(tree.data()));
}

}  // namespace

EFI_STATUS build_dtb_and_exit_firmware(EFI_HANDLE image,
                                       const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                                       uint32_t image_addr, const char* command_line) {
  stack_guard_install();  // libfdt is called from here on.
  const EFI_STATUS status = hand_over(image, loaded_image, image_addr, command_line);
  stub_print(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
  return status;
}
