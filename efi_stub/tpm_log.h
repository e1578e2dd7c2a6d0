// Hands the firmware's TPM event log to the kernel.

#pragma once

/// Publishes a copy of the log as it is now, in the crypto-agile format if the firmware has that.
/// Without a TPM or a log it does nothing. It trusts the log to lie where its sizes say.
void publish_tpm_event_log();
