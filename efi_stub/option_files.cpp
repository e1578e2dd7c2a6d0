#include "efi_stub/option_files.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/load_options.h"
#include "efi_stub/memory.h"
#include "runtime/byte_order.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* dp_from_text_protocol;

namespace {

constexpr uint32_t MAX_NAME_UNITS = 255;

/// Holds the name to open, until GetInfo overwrites the whole record.
struct option_file_record {
  EFI_FILE_INFO info;
  char16_t FileName[MAX_NAME_UNITS + 1];
};
static_assert(sizeof(option_file_record) == 592);

struct address_limits {
  uint32_t soft;
  uint32_t hard;
};

struct file_closer {
  void operator()(EFI_FILE_PROTOCOL* file) const { file->Close(file); }
};
using file_ptr = std::unique_ptr<EFI_FILE_PROTOCOL, file_closer>;

/// The place to put right the load options of a firmware that garbles them. None is known to.
void load_options_hook(const void** /*options*/, uint32_t* /*size*/) {}

/// Moves `text` past the next `option` that has anything after it.
bool skip_to_value(std::u16string_view& text, std::u16string_view option) {
  for (; text.size() > option.size(); text.remove_prefix(1)) {
    if (memcmp(text.data(), option.data(), option.size() * sizeof(char16_t)) == 0) {
      text.remove_prefix(option.size());
      return true;
    }
  }
  return false;
}

void take_name(std::u16string_view& text, char16_t* name) {
  while (!text.empty() && (text.front() == u'\\' || text.front() == u'/')) {
    text.remove_prefix(1);
  }
  uint32_t length = 0;
  while (!text.empty() && length < MAX_NAME_UNITS) {
    const char16_t unit = text.front();
    text.remove_prefix(1);
    if (unit == 0 || unit == u' ' || unit == u'\n') {
      break;
    }
    name[length++] = unit;
  }
  name[length] = 0;
}

EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system, file_ptr& root) {
  EFI_FILE_PROTOCOL* opened = nullptr;
  if (const EFI_STATUS status = file_system->OpenVolume(file_system, &opened)) {
    stub_print(LOG_ERROR "ERROR: Failed to open volume\n");
    return status;
  }
  root.reset(opened);
  return EFI_SUCCESS;
}

EFI_STATUS take_name_from_node(const EFI_DEVICE_PATH_PROTOCOL* node, char16_t* name) {
  const uint32_t length = load_le16(node->Length);
  if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_FILEPATH_DP ||
      length < sizeof *node) {
    stub_print(LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n", node->Type,
               node->SubType);
    return EFI_LOAD_ERROR;
  }
  const auto units = std::min<uint32_t>((length - sizeof *node) / sizeof *name, MAX_NAME_UNITS);
  memcpy(name, node + 1, units * sizeof *name);
  name[units] = 0;
  return EFI_SUCCESS;
}

/// Reads `name` as the text of a device path, and leaves the file's path on that device in it.
EFI_STATUS open_named_volume(char16_t* name, file_ptr& root) {
  if (dp_from_text_protocol == nullptr) {
    dp_from_text_protocol = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(
        locate_protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID));
  }
  if (dp_from_text_protocol == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const pool_ptr<EFI_DEVICE_PATH_PROTOCOL> path(
      dp_from_text_protocol->ConvertTextToDevicePath(name));
  const EFI_DEVICE_PATH_PROTOCOL* rest = path.get();
  EFI_HANDLE device = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
  if (rest == nullptr ||
      boot_services().LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &device) !=
          EFI_SUCCESS ||
      handle_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, file_system) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  if (const EFI_STATUS status = take_name_from_node(rest, name)) {
    return status;
  }
  return open_volume(file_system, root);
}

/// The volume that `name` itself picks or, failing that, the one on `own_device`.
EFI_STATUS open_volume_for(char16_t* name, EFI_HANDLE own_device, file_ptr& root) {
  if (const EFI_STATUS status = open_named_volume(name, root);
      status != EFI_NOT_FOUND && status != EFI_UNSUPPORTED) {
    return status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
  if (const EFI_STATUS status =
          handle_protocol(own_device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, file_system)) {
    stub_print(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  return open_volume(file_system, root);
}

/// Opens the file that `record` names, and fills the record with its information.
EFI_STATUS open_file(EFI_FILE_PROTOCOL* root, option_file_record& record, file_ptr& file) {
  for (char16_t* unit = record.FileName; *unit != 0; ++unit) {
    if (*unit == u'/') {
      *unit = u'\\';
    }
  }
  EFI_FILE_PROTOCOL* opened = nullptr;
  if (const EFI_STATUS status = root->Open(root, &opened, record.FileName, EFI_FILE_MODE_READ, 0)) {
    stub_print(LOG_ERROR "ERROR: Failed to open file: %ls\n", record.FileName);
    return status;
  }
  file.reset(opened);
  UINTN size = sizeof record;
  const EFI_STATUS status = file->GetInfo(opened, &EFI_FILE_INFO_ID, &size, &record);
  if (status != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to get file info\n");
  }
  return status;
}

/// Makes `buffer` longer by `extra` bytes, moving its contents if it needs more pages.
EFI_STATUS grow(page_block& buffer, uint64_t extra, address_limits limits) {
  if (extra > UINT32_MAX - buffer.size()) {
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t total = buffer.size() + static_cast<uint32_t>(extra);
  if (page_count(total) == page_count(buffer.size())) {
    buffer.resize_in_place(total);
    return EFI_SUCCESS;
  }
  page_block larger;
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  if (limits.soft < limits.hard) {
    status = larger.allocate(total, limits.soft);
  }
  if (status == EFI_OUT_OF_RESOURCES) {
    status = larger.allocate(total, limits.hard);
  }
  if (status == EFI_SUCCESS) {
    std::copy_n(buffer.data(), buffer.size(), larger.data());
    buffer.swap(larger);
  }
  return status;
}

/// Fills `buffer` from `offset` to its end.
EFI_STATUS read_rest(EFI_FILE_PROTOCOL* file, const page_block& buffer, uint32_t offset) {
  while (offset < buffer.size()) {
    UINTN count = buffer.size() - offset;
    if (const EFI_STATUS status = file->Read(file, &count, buffer.data() + offset)) {
      return status;
    }
    if (count == 0) {
      return EFI_LOAD_ERROR;  // The file is shorter than it said.
    }
    offset += count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS append_file(option_file_record& record, EFI_HANDLE own_device, address_limits limits,
                       page_block& buffer) {
  file_ptr root;
  if (const EFI_STATUS status = open_volume_for(record.FileName, own_device, root)) {
    return status;
  }
  file_ptr file;
  if (const EFI_STATUS status = open_file(root.get(), record, file)) {
    return status;
  }
  // A directory opens and has a size, but reading it as a file can crash the firmware.
  if ((record.info.Attribute & EFI_FILE_DIRECTORY) != 0) {
    stub_print(LOG_ERROR "ERROR: Failed to read file\n");
    return EFI_LOAD_ERROR;
  }
  const uint32_t offset = buffer.size();
  if (const EFI_STATUS status = grow(buffer, record.info.FileSize, limits)) {
    stub_print(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
    return status;
  }
  const EFI_STATUS status = read_rest(file.get(), buffer, offset);
  if (status != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to read file\n");
  }
  return status;
}

}  // namespace

EFI_STATUS load_option_files(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image,
                             std::u16string_view option, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t* addr_out, uint32_t* size_out) {
  if (addr_out == nullptr || size_out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const void* options = loaded_image.LoadOptions;
  uint32_t options_size = loaded_image.LoadOptionsSize;
  load_options_hook(&options, &options_size);

  page_block buffer;
  for (std::u16string_view text = load_options_text(options, options_size);
       skip_to_value(text, option);) {
    option_file_record record;
    take_name(text, record.FileName);
    if (const EFI_STATUS status =
            append_file(record, loaded_image.DeviceHandle, {soft_limit, hard_limit}, buffer)) {
      return status;
    }
  }
  *size_out = buffer.size();
  *addr_out = buffer.release();
  return *size_out != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
