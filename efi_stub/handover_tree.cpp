#include "efi_stub/handover_tree.h"

#include <libfdt.h>

#include <cstring>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/option_files.h"
#include "efi_stub/secure_boot.h"
#include "efi_stub/stub.h"
#include "runtime/byte_order.h"
#include "runtime/tree_check.h"

using namespace std::string_view_literals;

namespace {

constexpr int ROOT_NODE = 0;
constexpr uint32_t EMPTY_TREE_CELLS = 2;

struct source_tree {
  const void* blob = nullptr;
  uint32_t size = 0;  // 0 if there is none.
};

/// A tree from a file is not covered by the image's signature, so Secure Boot rules it out.
bool load_tree_files(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, const char* command_line,
                     page_block& files) {
  if (query_secure_boot_mode() != SECURE_BOOT_DISABLED) {
    if (strstr(command_line, "dtb=") != nullptr) {
      stub_print(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
    }
    return true;
  }
  uint32_t address = 0;
  uint32_t size = 0;
  const EFI_STATUS status =
      load_option_files(loaded_image, u"dtb="sv, HIGHEST_ADDRESS, HIGHEST_ADDRESS, &address, &size);
  if (status != EFI_SUCCESS && status != EFI_NOT_READY) {
    stub_print(LOG_ERROR "ERROR: Failed to load device tree!\n");
    return false;
  }
  page_block(address, size).swap(files);
  return true;
}

const void* find_firmware_dtb(uint32_t& size_out) {
  const void* tree = find_config_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) {
    return nullptr;
  }
  if (fdt_check_header(tree) != 0) {
    stub_print(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  size_out = tree_total_size(tree);
  return tree;
}

source_tree choose_source(const page_block& files) {
  if (files.size() != 0) {
    stub_print(LOG_INFO "Using DTB from command line\n");
    return {files.data(), files.size()};
  }
  source_tree source;
  source.blob = find_firmware_dtb(source.size);
  stub_print(source.blob != nullptr ? LOG_INFO "Using DTB from configuration table\n"
                                    : LOG_INFO "Generating empty DTB\n");
  return source;
}

bool copy_tree(const source_tree& source, void* tree) {
  if (fdt_check_header(source.blob) != 0) {
    stub_print(LOG_ERROR "ERROR: Device Tree header not valid!\n");
    return false;
  }
  if (source.size < tree_total_size(source.blob)) {
    stub_print(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
    return false;
  }
  // fdt_open_into would take the error for an endless reservation block as that block's size.
  return tree_is_walkable(source.blob) && fdt_num_mem_rsv(source.blob) >= 0 &&
         fdt_open_into(source.blob, tree, HANDOVER_DTB_SIZE) == 0;
}

bool set_property(void* tree, int node, const char* name, const void* value, uint32_t size) {
  return fdt_setprop(tree, node, name, value, static_cast<int>(size)) == 0;
}

bool create_tree(void* tree) {
  if (fdt_create_empty_tree(tree, HANDOVER_DTB_SIZE) != 0) {
    return false;
  }
  const int root = fdt_path_offset(tree, "/");
  const uint32_t cells = to_be32(EMPTY_TREE_CELLS);
  set_property(tree, root, "#address-cells", &cells, sizeof cells);
  set_property(tree, root, "#size-cells", &cells, sizeof cells);
  return true;
}

/// On this road the firmware's memory map alone says what is reserved.
void delete_reservations(void* tree) {
  for (int count = fdt_num_mem_rsv(tree); count > 0; --count) {
    fdt_del_mem_rsv(tree, count - 1);
  }
}

/// The memory map is not final until nothing can be allocated any more. Its properties get their
/// room now and their values then.
bool fill_chosen(void* tree, const char* command_line) {
  int chosen = fdt_subnode_offset(tree, ROOT_NODE, "chosen");
  if (chosen < 0) {
    chosen = fdt_add_subnode(tree, ROOT_NODE, "chosen");
  }
  if (chosen < 0) {
    return false;
  }
  if (*command_line != '\0' &&
      !set_property(tree, chosen, "bootargs", command_line, strlen(command_line) + 1)) {
    return false;
  }
  const uint64_t table = to_be64(address_of(system_table));
  const uint64_t placeholder = UINT64_MAX;
  return set_property(tree, chosen, CHOSEN_SYSTEM_TABLE, &table, sizeof table) &&
         set_property(tree, chosen, CHOSEN_MMAP_START, &placeholder, sizeof(uint64_t)) &&
         set_property(tree, chosen, CHOSEN_MMAP_SIZE, &placeholder, sizeof(uint32_t)) &&
         set_property(tree, chosen, CHOSEN_MMAP_DESC_SIZE, &placeholder, sizeof(uint32_t)) &&
         set_property(tree, chosen, CHOSEN_MMAP_DESC_VER, &placeholder, sizeof(uint32_t));
}

bool construct(const source_tree& source, const char* command_line, void* tree) {
  if (!(source.size != 0 ? copy_tree(source, tree) : create_tree(tree))) {
    return false;
  }
  delete_reservations(tree);
  if (!fill_chosen(tree, command_line)) {
    return false;
  }
  fdt_pack(tree);
  return true;
}

}  // namespace

uint32_t tree_total_size(const void* tree) {
  return load_be32(static_cast<const uint8_t*>(tree) + offsetof(fdt_header, totalsize));
}

bool build_handover_tree(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, const char* command_line,
                         page_block& files, page_block& tree) {
  if (!load_tree_files(loaded_image, command_line, files)) {
    return false;
  }
  const source_tree source = choose_source(files);
  stub_print(LOG_INFO "Exiting boot services...\n");
  if (tree.allocate(HANDOVER_DTB_SIZE, HIGHEST_ADDRESS) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    return false;
  }
  if (!construct(source, command_line, tree.data())) {
    stub_print(LOG_ERROR "ERROR: Unable to construct new device tree.\n");
    return false;
  }
  return true;
}
