#include "efi_stub/initrd.h"

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/memory.h"
#include "efi_stub/option_files.h"
#include "efi_stub/tpm_measure.h"

using namespace std::string_view_literals;

namespace {

struct vendor_media_path {
  EFI_DEVICE_PATH_PROTOCOL vendor_node;
  EFI_GUID vendor;
  EFI_DEVICE_PATH_PROTOCOL end_node;
};
static_assert(sizeof(vendor_media_path) == 24);

constexpr vendor_media_path initrd_media_device_path = {
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {offsetof(vendor_media_path, end_node), 0}},
    TAVIK_EFI_INITRD_MEDIA_GUID,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

struct ram_disk_provider {
  EFI_LOAD_FILE2_PROTOCOL* protocol = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* path = nullptr;  // What is left of the path after the device.

  EFI_STATUS load(UINTN& size, void* buffer) const {
    return protocol->LoadFile(protocol, path, /*boot_policy=*/false, &size, buffer);
  }
};

EFI_STATUS find_provider(ram_disk_provider& provider) {
  provider.path = &initrd_media_device_path.vendor_node;
  EFI_HANDLE handle = nullptr;
  if (const EFI_STATUS status = boot_services().LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID,
                                                                 &provider.path, &handle)) {
    return status;
  }
  return handle_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, provider.protocol);
}

/// Hands the first `size` bytes of `pages` to the kernel.
EFI_STATUS publish_ram_disk(page_block& pages, uint32_t size, initrd_record** record_out) {
  pool_ptr<initrd_record> record;
  if (const EFI_STATUS status = record.allocate(EfiLoaderData, sizeof *record)) {
    return status;
  }
  *record = {.base = pages.address(), .size = size};
  initrd_record* const published = record.get();
  if (const EFI_STATUS status = record.publish(TAVIK_EFI_INITRD_MEDIA_GUID)) {
    return status;
  }
  pages.release();
  if (record_out != nullptr) {
    *record_out = published;
  }
  return EFI_SUCCESS;
}

EFI_STATUS load_from_provider(const ram_disk_provider& provider, uint32_t hard_limit,
                              initrd_record** record_out) {
  UINTN size = 0;
  if (provider.load(size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_LOAD_ERROR;
  }
  page_block pages;
  if (const EFI_STATUS status = pages.allocate(size, hard_limit)) {
    return status;
  }
  if (provider.load(size, pages.data()) != EFI_SUCCESS) {
    return EFI_LOAD_ERROR;
  }
  stub_print(LOG_INFO "Loaded initrd from TAVIK_EFI_INITRD_MEDIA_GUID device path\n");
  if (size > 0 && measure_into_pcr(pages.address(), size, MEASURED_INITRD) == EFI_SUCCESS) {
    stub_print(LOG_INFO "Measured initrd data into PCR 9\n");
  }
  return publish_ram_disk(pages, size, record_out);
}

EFI_STATUS load_from_files(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint32_t soft_limit,
                           uint32_t hard_limit, initrd_record** record_out) {
  if (loaded_image == nullptr) {
    return EFI_SUCCESS;
  }
  uint32_t base = 0;
  uint32_t size = 0;
  if (const EFI_STATUS status =
          load_option_files(*loaded_image, u"initrd="sv, soft_limit, hard_limit, &base, &size)) {
    // No file is named, or the image did not come from a file system.
    return status == EFI_NOT_READY || status == EFI_UNSUPPORTED ? EFI_SUCCESS : status;
  }
  page_block pages(base, size);
  stub_print(LOG_INFO "Loaded initrd from command line option\n");
  return publish_ram_disk(pages, size, record_out);
}

}  // namespace

EFI_STATUS load_initrd_image(const EFI_LOADED_IMAGE_PROTOCOL* loaded_image, uint32_t soft_limit,
                             uint32_t hard_limit, initrd_record** record_out) {
  if (stub_options.noinitrd) {
    return EFI_SUCCESS;
  }
  ram_disk_provider provider;
  EFI_STATUS status = find_provider(provider);
  if (status == EFI_SUCCESS) {
    status = load_from_provider(provider, hard_limit, record_out);
  } else if (status == EFI_NOT_FOUND) {
    status = load_from_files(loaded_image, soft_limit, hard_limit, record_out);
  }
  if (status != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", status);
  }
  return status;
}
