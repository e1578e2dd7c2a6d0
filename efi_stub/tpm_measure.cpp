#include "efi_stub/tpm_measure.h"

#include <cstring>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"

namespace {

constexpr uint32_t KERNEL_INPUT_PCR = 9;
constexpr uint16_t EVENT_HEADER_VERSION = 1;
constexpr uint32_t EV_EVENT_TAG = 6;

struct event_description {
  uint32_t pcr;
  uint32_t tagged_event_id;
  uint32_t data_len;  // With the NUL.
  char data[52];
};

/// Indexed by measured_event.
constexpr event_description measured_event_table[] = {
    {KERNEL_INPUT_PCR, 0x8F3B22EC, sizeof "Tavik initrd", "Tavik initrd"},
    {KERNEL_INPUT_PCR, 0x8F3B22ED, sizeof "LOADED_IMAGE::LoadOptions", "LOADED_IMAGE::LoadOptions"},
};

/// An event whose data are a TCG_PCClientTaggedEvent. The tagged data follow.
struct [[gnu::packed, gnu::aligned(2)]] tagged_event {
  EFI_TCG2_EVENT event;
  uint32_t taggedEventID;
  uint32_t taggedEventDataSize;
};
static_assert(sizeof(tagged_event) == 26);

EFI_STATUS hash_and_log(EFI_TCG2_PROTOCOL* tcg2, uint32_t address, uint32_t size,
                        const event_description& description) {
  const uint32_t record_size = sizeof(tagged_event) + description.data_len;
  pool_ptr<tagged_event> record;
  if (const EFI_STATUS status = record.allocate(EfiLoaderData, record_size)) {
    return status;
  }
  *record = {.event = {.Size = record_size,
                       .Header = {.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER),
                                  .HeaderVersion = EVENT_HEADER_VERSION,
                                  .PCRIndex = description.pcr,
                                  .EventType = EV_EVENT_TAG}},
             .taggedEventID = description.tagged_event_id,
             .taggedEventDataSize = description.data_len};
  memcpy(record.get() + 1, description.data, description.data_len);
  return tcg2->HashLogExtendEvent(tcg2, /*flags=*/0, address, size, &record->event);
}

}  // namespace

EFI_STATUS measure_into_pcr(uint32_t address, uint32_t size, measured_event event) {
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(locate_protocol(EFI_TCG2_PROTOCOL_GUID));
  if (tcg2 == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const EFI_STATUS status = hash_and_log(tcg2, address, size, measured_event_table[event]);
  if (status != EFI_SUCCESS) {
    stub_print(LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n", event, status);
  }
  return status;
}
