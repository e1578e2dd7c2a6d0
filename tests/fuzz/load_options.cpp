// Takes arbitrary load options through their conversion, the option parsers and the file loader.

#include "efi_stub/load_options.h"

#include <cstring>

#include "efi_stub/memory.h"
#include "efi_stub/option_files.h"
#include "efi_stub/options.h"
#include "tests/host/support/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake_firmware firmware(MIB);
  std::u16string options(size / 2, 0);
  memcpy(options.data(), data, 2 * options.size());
  firmware.set_load_options(options);
  firmware.own_volume.files = {{u"a", {bytes(3000)}}, {u"b\\c", {}}};

  int32_t line_size = 0;
  const char* line = load_options_to_utf8(firmware.loaded_image, line_size);
  require(strlen(line) < static_cast<size_t>(line_size) && line_size <= 1024,
          "the line is too long");
  require(parse_stub_options(line) == EFI_SUCCESS, "the line was refused");

  uint32_t address = 0;
  uint32_t loaded = 0;
  if (load_option_files(firmware.loaded_image, u"dtb=", UINT32_MAX, UINT32_MAX, &address,
                        &loaded) == EFI_SUCCESS) {
    free_pages_sized(loaded, address);
  }
  require(firmware.pages.empty() && firmware.loose_pool_blocks().size() == 1, "memory was lost");
  return 0;
}
