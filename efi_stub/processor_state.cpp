#include "efi_stub/processor_state.h"

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/processor.h"
#include "efi_stub/stub.h"
#include "runtime/arm.h"

namespace {

// The field is signed, so its values from 8 up rank below 0.
constexpr uint32_t VMSA_LONG_DESCRIPTORS = 5;
constexpr uint32_t VMSA_HIGHEST = 7;

processor_state_record* processor_state;

bool is_hyp(uint32_t cpsr) { return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP; }

uint32_t read_control_register(uint32_t cpsr) {
  return is_hyp(cpsr) ? read_hsctlr() : read_sctlr();
}

bool has_long_descriptors() {
  const uint32_t vmsa = read_id_mmfr0() & ID_MMFR0_VMSA;
  return vmsa >= VMSA_LONG_DESCRIPTORS && vmsa <= VMSA_HIGHEST;
}

}  // namespace

EFI_STATUS check_boot_processor_state() {
  const uint32_t cpsr = read_cpsr();
  const uint32_t sctlr = read_control_register(cpsr);
  stub_print(LOG_INFO "Entering in %s mode with MMU %sabled\n", is_hyp(cpsr) ? "HYP" : "SVC",
             (sctlr & SCTLR_M) != 0 ? "en" : "dis");

  pool_ptr<processor_state_record> record;
  if (const EFI_STATUS status = record.allocate(EfiLoaderData, sizeof *record)) {
    stub_print(LOG_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  record->start_cpsr = cpsr;
  record->start_sctlr = sctlr;
  processor_state = record.get();
  if (const EFI_STATUS status = record.publish(PROCESSOR_STATE_TABLE_GUID)) {
    stub_print(LOG_ERROR "ERROR: install_configuration_table() failed\n");
    return status;
  }

  if (!has_long_descriptors()) {
    stub_print(LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    withdraw_table(PROCESSOR_STATE_TABLE_GUID, processor_state);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

void record_exit_processor_state() {
  processor_state->final_cpsr = read_cpsr();
  processor_state->final_sctlr = read_control_register(processor_state->final_cpsr);
}
