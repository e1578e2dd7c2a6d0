// The processor registers that the stub reads.

#pragma once

#include <cstdint>

extern "C" {

uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();  ///< Traps outside HYP mode.
uint32_t read_id_mmfr0();

}  // extern "C"
