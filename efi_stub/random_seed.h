// Gathers seed bytes for the kernel's random number generator.

#pragma once

/// Publishes, one after the other, bytes from the firmware's RNG, the variable "RandomSeed", which
/// it deletes, and an earlier boot stage's seed table, which it replaces. Memory that held a seed
/// is zeroed before it is freed. Warns of a failure; an earlier table then stays.
void publish_random_seed();
