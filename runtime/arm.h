// Bits of the processor's status, control and identification registers, for C++ and assembly.

#pragma once

// CPSR and SPSR.
#define PSR_MODE_MASK 0x1F
#define PSR_MODE_PRIVILEGED 0x03  // User mode is the only one with both of these clear.
#define PSR_MODE_SVC 0x13
#define PSR_MODE_HYP 0x1A
#define PSR_F (1 << 6)  // FIQ masked.
#define PSR_I (1 << 7)  // IRQ masked.
#define PSR_A (1 << 8)  // Asynchronous aborts masked.
#define PSR_CONTROL_BYTE 0xFF
#define PSR_SVC_MASKED (PSR_MODE_SVC | PSR_I | PSR_F)

// SCTLR, and HSCTLR where it has the same bit.
#define SCTLR_M (1 << 0)        // MMU or protection unit on.
#define SCTLR_A (1 << 1)        // Alignment faults.
#define SCTLR_C (1 << 2)        // Data cache on.
#define SCTLR_W (1 << 3)        // Write buffer on.
#define SCTLR_P (1 << 4)        // 32-bit exception handlers.
#define SCTLR_D (1 << 5)        // Before ARMv6: 32-bit data addresses.
#define SCTLR_CP15BEN (1 << 5)  // Since ARMv7: the CP15 barrier operations are enabled.
#define SCTLR_ITD (1 << 7)      // IT disabled.
#define SCTLR_SED (1 << 8)      // SETEND disabled.
#define SCTLR_I (1 << 12)       // Instruction cache on.
#define SCTLR_RR (1 << 14)      // Round-robin replacement.
#define SCTLR_WXN (1 << 19)     // Writable memory is never executable.
#define SCTLR_UWXN (1 << 20)    // The same for memory that user mode may write.
#define SCTLR_U (1 << 22)       // Unaligned accesses.
#define SCTLR_TRE (1 << 28)     // TEX remapping.
#define SCTLR_TE (1 << 30)      // Exceptions are taken in Thumb state.

#define MIDR_ARCHITECTURE (0xF << 16)
#define MIDR_ARMV5TE (0x5 << 16)

#define ID_MMFR0_VMSA 0xF           // The kind of MMU; 0 for none.
#define ID_MMFR1_L1HVD (0xF << 16)  // Not 0: there are whole-cache operations.
#define ID_PFR1_GIC (0xF << 28)     // Not 0: there are GICv3 system registers.
