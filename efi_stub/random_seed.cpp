#include "efi_stub/random_seed.h"

#include <cstring>

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/stub.h"

namespace {

constexpr uint32_t SEED_RNG_BYTES = 32;
constexpr uint32_t SEED_PREVIOUS_MAX = 512;
constexpr char16_t SEED_VARIABLE[] = u"RandomSeed";

struct seed_sources {
  EFI_RNG_PROTOCOL* rng;
  uint32_t variable_size;
  random_seed_record* previous;
  uint32_t previous_size;  // 0 unless that table's bytes are carried over.
};

EFI_STATUS get_seed_variable(UINTN& size, void* data) {
  return runtime_services().GetVariable(SEED_VARIABLE, &RANDOM_SEED_TABLE_GUID, nullptr, &size,
                                        data);
}

seed_sources find_sources() {
  seed_sources sources{};
  sources.rng = static_cast<EFI_RNG_PROTOCOL*>(locate_protocol(EFI_RNG_PROTOCOL_GUID));
  get_seed_variable(sources.variable_size, nullptr);
  sources.previous = static_cast<random_seed_record*>(find_config_table(RANDOM_SEED_TABLE_GUID));
  if (sources.previous != nullptr && sources.previous->size <= SEED_PREVIOUS_MAX) {
    sources.previous_size = sources.previous->size;
  }
  return sources;
}

/// Returns the number of bytes obtained.
uint32_t read_rng(EFI_RNG_PROTOCOL* rng, uint8_t* seed) {
  EFI_STATUS status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, SEED_RNG_BYTES, seed);
  if (status == EFI_UNSUPPORTED) {
    status = rng->GetRNG(rng, /*algorithm=*/nullptr, SEED_RNG_BYTES, seed);
  }
  return status == EFI_SUCCESS ? SEED_RNG_BYTES : 0;
}

/// Returns the number of bytes obtained. Bytes that the next boot would find again are no seed.
uint32_t consume_variable(uint32_t room, uint8_t* seed) {
  UINTN size = room;
  if (get_seed_variable(size, seed) == EFI_SUCCESS &&
      runtime_services().SetVariable(SEED_VARIABLE, &RANDOM_SEED_TABLE_GUID, 0, 0, nullptr) ==
          EFI_SUCCESS) {
    return size;
  }
  memset(seed, 0, room);
  return 0;
}

/// Returns false if no fresh bytes were obtained.
bool fill_record(random_seed_record& record, const seed_sources& sources) {
  uint32_t filled = sources.rng != nullptr ? read_rng(sources.rng, record.seed()) : 0;
  if (sources.variable_size != 0) {
    filled += consume_variable(sources.variable_size, record.seed() + filled);
  }
  if (filled == 0) {
    return false;
  }
  if (sources.previous_size != 0) {
    memcpy(record.seed() + filled, sources.previous->seed(), sources.previous_size);
  }
  record.size = filled + sources.previous_size;
  return true;
}

bool publish_new_record(const seed_sources& sources) {
  const uint32_t other_bytes = sizeof(random_seed_record) + sources.previous_size +
                               (sources.rng != nullptr ? SEED_RNG_BYTES : 0);
  uint32_t size = 0;
  pool_ptr<random_seed_record> record;
  if (__builtin_add_overflow(other_bytes, sources.variable_size, &size) ||
      record.allocate(EfiACPIReclaimMemory, size) != EFI_SUCCESS) {
    stub_print(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    return false;
  }
  if (fill_record(*record, sources) && record.publish(RANDOM_SEED_TABLE_GUID) == EFI_SUCCESS) {
    return true;
  }
  memset(record.get(), 0, size);
  stub_print(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  return false;
}

}  // namespace

void publish_random_seed() {
  const seed_sources sources = find_sources();
  if (sources.rng == nullptr && sources.variable_size == 0) {
    return;
  }
  if (!publish_new_record(sources)) {
    if (sources.previous != nullptr) {
      stub_print(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only");
    }
  } else if (sources.previous_size != 0) {
    memset(sources.previous->seed(), 0, sources.previous_size);
    boot_services().FreePool(sources.previous);
  }
}
