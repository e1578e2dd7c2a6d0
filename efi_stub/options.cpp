#include "efi_stub/options.h"

#include <cstring>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/graphics_option.h"
#include "efi_stub/stub.h"
#include "efi_stub/text.h"

namespace {

constexpr char QUOTE = '"';

bool option_list_has(const char* list, const char* item) {
  for (; *list != '\0'; list = next_item(list)) {
    if (const char* rest = list; take_prefix(rest, item) && at_item_end(rest)) {
      return true;
    }
  }
  return false;
}

void apply_efi_list(const char* list) {
  stub_options.nochunk = option_list_has(list, "nochunk");
  if (option_list_has(list, "novamap")) {
    stub_options.novamap = true;
  }
  if (option_list_has(list, "disable_early_pci_dma")) {
    stub_options.disable_early_pci_dma = true;
  }
  if (option_list_has(list, "no_disable_early_pci_dma")) {
    stub_options.disable_early_pci_dma = false;
  }
  if (option_list_has(list, "debug")) {
    log_threshold = LOG_THRESHOLD_DEBUG;
  }
}

void apply_option(const char* param, const char* value) {
  if (strcmp(param, "nokaslr") == 0) {
    stub_options.nokaslr = true;
  } else if (strcmp(param, "quiet") == 0) {
    log_threshold = LOG_THRESHOLD_QUIET;
  } else if (strcmp(param, "noinitrd") == 0) {
    stub_options.noinitrd = true;
  } else if (strcmp(param, "efi") == 0 && value != nullptr) {
    apply_efi_list(value);
  } else if (strcmp(param, "video") == 0 && value != nullptr && take_prefix(value, "efifb:")) {
    parse_gfx_option(value);
  }
}

}  // namespace

constinit stub_option_flags stub_options;

char* take_option_token(char* text, char*& param_out, char*& value_out) {
  bool opened_quote = *text == QUOTE;
  param_out = opened_quote ? text + 1 : text;

  char* equals = nullptr;
  char* end = param_out;
  for (bool in_quotes = opened_quote; *end != '\0' && (in_quotes || !is_blank(*end)); ++end) {
    if (*end == '=' && equals == nullptr && end != param_out) {
      equals = end;
    } else if (*end == QUOTE) {
      in_quotes = !in_quotes;
    }
  }

  value_out = nullptr;
  if (equals != nullptr) {
    *equals = '\0';
    value_out = equals + 1;
    if (*value_out == QUOTE) {
      opened_quote = true;
      ++value_out;
    }
  }
  if (opened_quote && end != param_out && end[-1] == QUOTE) {
    end[-1] = '\0';
  }
  if (*end != '\0') {
    *end++ = '\0';
  }
  return skip_whitespace(end);
}

EFI_STATUS parse_stub_options(const char* cmdline) {
  if (cmdline == nullptr) {
    return EFI_SUCCESS;
  }
  // The tokens are cut from a copy: the line itself goes to the kernel.
  const uint32_t length = strnlen(cmdline, COMMAND_LINE_MAX);
  pool_ptr<char> copy;
  if (const EFI_STATUS status = copy.allocate(EfiLoaderData, length + 1)) {
    return status;
  }
  memcpy(copy.get(), cmdline, length);
  copy.get()[length] = '\0';

  for (char* next = skip_whitespace(copy.get()); *next != '\0';) {
    char* param = nullptr;
    char* value = nullptr;
    next = take_option_token(next, param, value);
    if (value == nullptr && strcmp(param, "--") == 0) {
      break;
    }
    apply_option(param, value);
  }
  return EFI_SUCCESS;
}
