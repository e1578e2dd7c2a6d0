// Events lie on any byte boundary, so their fields are read by offset. Sizes are 64-bit here, so
// that no sum of the log's own 32-bit numbers can wrap.

#include "efi_stub/tpm_log.h"

#include <cstring>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/stub.h"
#include "runtime/address.h"
#include "runtime/byte_order.h"

namespace {

// TCG_PCR_EVENT: every event of a TCG 1.2 log, and the first of a crypto-agile one.
constexpr uint32_t EVENT_TYPE = 4;
constexpr uint32_t EVENT1_DATA_SIZE = 28;
constexpr uint32_t EVENT1_DATA = 32;

// That first event's data, TCG_EfiSpecIDEventStruct, by offsets from the start of the event.
constexpr char SPEC_ID_SIGNATURE[] = "Spec ID Event03";
constexpr uint32_t SPEC_ID_ALGORITHM_COUNT = 56;
constexpr uint32_t SPEC_ID_ALGORITHMS = 60;
constexpr uint32_t ALGORITHM_ID_SIZE = 2;
constexpr uint32_t ALGORITHM_ENTRY_SIZE = 4;  // The ID, then the size of its digests.

// How that event begins: PCR 0, the type EV_NO_ACTION, and a digest of zeros.
constexpr uint8_t EV_NO_ACTION = 3;
constexpr uint8_t SPEC_ID_HEAD[EVENT1_DATA_SIZE] = {0, 0, 0, 0, EV_NO_ACTION};

// TCG_PCR_EVENT2: every later event. The digests are followed by the size of the data.
constexpr uint32_t EVENT2_DIGEST_COUNT = 8;
constexpr uint32_t EVENT2_DIGESTS = 12;

// EFI_TCG2_FINAL_EVENTS_TABLE
constexpr uint32_t FINAL_EVENTS_COUNT = 8;
constexpr uint32_t FINAL_EVENTS_FIRST = 16;

constexpr uint64_t TOO_LARGE = uint64_t{UINT32_MAX} + 1;

struct event_log {
  uint32_t format;
  const uint8_t* first;
  const uint8_t* last;  // Null if the log is empty.
};

bool is_spec_id_event(const uint8_t* event) {
  return memcmp(event, SPEC_ID_HEAD, sizeof SPEC_ID_HEAD) == 0 &&
         memcmp(event + EVENT1_DATA, SPEC_ID_SIGNATURE, sizeof SPEC_ID_SIGNATURE) == 0;
}

/// The entry of `spec` for an algorithm, or null.
const uint8_t* find_algorithm(const uint8_t* spec, uint16_t id) {
  const uint8_t* entry = spec + SPEC_ID_ALGORITHMS;
  for (uint32_t left = load_le32(spec + SPEC_ID_ALGORITHM_COUNT); left > 0; --left) {
    if (load_le16(entry) == id) {
      return entry;
    }
    entry += ALGORITHM_ENTRY_SIZE;
  }
  return nullptr;
}

/// The size of a crypto-agile event in the log that begins with `spec`, or 0 if there is no
/// telling.
uint64_t tpm_event2_size(const uint8_t* event, const uint8_t* spec) {
  if (!is_spec_id_event(spec)) {
    return 0;
  }
  const uint32_t count = load_le32(event + EVENT2_DIGEST_COUNT);
  if (count == 0 || count != load_le32(spec + SPEC_ID_ALGORITHM_COUNT)) {
    return 0;
  }
  uint64_t offset = EVENT2_DIGESTS;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* algorithm = find_algorithm(spec, load_le16(event + offset));
    if (algorithm == nullptr) {
      return 0;
    }
    offset += ALGORITHM_ID_SIZE + load_le16(algorithm + ALGORITHM_ID_SIZE);
  }
  const uint32_t data_size = load_le32(event + offset);
  if (data_size == 0 && load_le32(event + EVENT_TYPE) == 0) {
    return 0;
  }
  return offset + sizeof data_size + data_size;
}

bool find_log(EFI_TCG2_PROTOCOL* tcg2, uint32_t format, event_log& log) {
  EFI_PHYSICAL_ADDRESS first = 0;
  EFI_PHYSICAL_ADDRESS last = 0;
  uint8_t truncated = 0;
  const EFI_STATUS status = tcg2->GetEventLog(tcg2, format, &first, &last, &truncated);
  log = {format, pointer_at<uint8_t>(static_cast<uint32_t>(first)),
         pointer_at<uint8_t>(static_cast<uint32_t>(last))};
  return status == EFI_SUCCESS && log.first != nullptr;
}

/// A last event that cannot be sized is left out.
uint64_t log_size(const event_log& log) {
  if (log.last == nullptr) {
    return 0;
  }
  if (log.last < log.first) {
    return TOO_LARGE;
  }
  const uint64_t last_size = log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2
                                 ? tpm_event2_size(log.last, log.first)
                                 : uint64_t{EVENT1_DATA} + load_le32(log.last + EVENT1_DATA_SIZE);
  return (address_of(log.last) - address_of(log.first)) + last_size;
}

/// The bytes of the final events, up to the first that cannot be sized.
uint32_t final_events_size(const event_log& log) {
  const auto* table =
      static_cast<const uint8_t*>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (log.format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 || table == nullptr) {
    return 0;
  }
  const uint8_t* const events = table + FINAL_EVENTS_FIRST;
  uint32_t offset = 0;
  for (auto left = static_cast<int32_t>(load_le32(table + FINAL_EVENTS_COUNT)); left > 0; --left) {
    const uint64_t size = tpm_event2_size(events + offset, log.first);
    if (size == 0 || address_of(events + offset) + size > TOO_LARGE) {
      break;
    }
    offset += static_cast<uint32_t>(size);
  }
  return offset;
}

}  // namespace

void publish_tpm_event_log() {
  auto* tcg2 = static_cast<EFI_TCG2_PROTOCOL*>(locate_protocol(EFI_TCG2_PROTOCOL_GUID));
  event_log log{};
  if (tcg2 == nullptr || !(find_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log) ||
                           find_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log))) {
    return;
  }
  const uint64_t size = log_size(log);
  const uint64_t record_size = sizeof(tpm_log_record) + size;
  pool_ptr<tpm_log_record> record;
  if (record_size >= TOO_LARGE ||
      record.allocate(EfiACPIReclaimMemory, static_cast<uint32_t>(record_size)) != EFI_SUCCESS) {
    stub_print(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  memset(record.get(), 0, static_cast<uint32_t>(record_size));
  record->size = static_cast<uint32_t>(size);
  record->final_events_size = final_events_size(log);
  record->version = static_cast<uint8_t>(log.format);
  memcpy(record->log(), log.first, record->size);
  record.publish(TPM_EVENT_LOG_TABLE_GUID);
}
