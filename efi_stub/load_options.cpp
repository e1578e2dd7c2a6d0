#include "efi_stub/load_options.h"

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/formatter.h"
#include "efi_stub/stub.h"
#include "efi_stub/text.h"
#include "efi_stub/tpm_measure.h"
#include "efi_stub/unicode.h"
#include "runtime/address.h"

namespace {

/// The UTF-8 length of what is kept of `text`.
uint32_t measure_line(std::u16string_view text) {
  if (!text.empty() && is_high_surrogate(text.back())) {
    text.remove_suffix(1);  // Its partner would lie beyond the text.
  }
  uint32_t length = 0;
  uint32_t cut = 0;
  bool in_quotes = false;
  const char16_t* const end = text.data() + text.size();
  for (const char16_t* next = text.data(); next != end && *next != 0 && *next != u'\n';) {
    const uint32_t character = take_utf16_character(next);
    const uint32_t needed = utf8_length(character);
    if (character == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && needed == 1 && is_blank(static_cast<char>(character))) {
      cut = length;
    }
    length += needed;
    if (length > COMMAND_LINE_MAX) {
      stub_print(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return length;
}

}  // namespace

char* load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL& loaded_image, int32_t& size_out) {
  const void* options = loaded_image.LoadOptions;
  const uint32_t options_size = loaded_image.LoadOptionsSize;
  if (options != nullptr && options_size != 0) {
    measure_into_pcr(address_of(options), options_size, MEASURED_LOAD_OPTIONS);
  }
  const uint32_t length = measure_line(load_options_text(options, options_size));
  pool_ptr<char> line;
  if (line.allocate(EfiLoaderData, length + 1) == EFI_SUCCESS) {
    format_string(line.get(), length + 1, "%.*ls", length, options);
    size_out = static_cast<int32_t>(length + 1);
  }
  return line.release();
}
